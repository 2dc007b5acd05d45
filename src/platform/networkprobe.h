#pragma once
// Which network the receiver is on, for the main window's network line and the
// control protocol's network query: wired first, then wireless, else none.
#include <QList>
#include <QString>

class NetworkProbe {
public:
    enum Kind { Wired = 1, WirelessOnly = 2, None = 3 };

    struct Adapter {
        QString name;
        bool wired = false;     // Ethernet
        bool wireless = false;  // IEEE 802.11
        bool unusable = false;  // virtual, USB or Bluetooth
        QString ipv4;           // first IPv4 address, empty if none
    };
    struct Result {
        int kind = None;
        QString address;
    };

    static int connectionKind();
    static QString localAddress();
    // The active wireless network's name, "Ethernet" for an active wired link, else empty.
    static QString networkName();

    // The decision over a scanned adapter list (in list order).
    static Result classify(const QList<Adapter>& adapters, bool log = false);
    // The system's adapters.
    static QList<Adapter> scan();
};
