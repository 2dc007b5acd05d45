#pragma once
// What the window manager asks of the network side for a sender that leaves the
// screen: drop its mirroring connections, or tell it to stop mirroring first.
#include <QString>

class SenderLinks {
public:
    virtual ~SenderLinks() = default;
    virtual void disconnect(const QString& ip) = 0;
    virtual void disableReconnect(const QString& ip) = 0;
};
