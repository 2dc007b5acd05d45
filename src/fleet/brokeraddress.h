#pragma once
// The broker's address as a room or the console is given it.
#include <QString>

namespace fleet {

struct BrokerAddress {
    QString host;
    int port = 0;
    bool tls = true;
    bool valid = false;
    QString problem;  // why it is not valid
};

// mqtts://host[:port] (TLS, 8883 by default) or mqtt://host[:port], the latter only to a
// loopback broker: credentials and commands never cross a network in the clear.
BrokerAddress parseBroker(const QString& url);

}  // namespace fleet
