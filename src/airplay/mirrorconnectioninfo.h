#pragma once
// What a mirroring sender says about itself in its RTSP SETUP: produced by the AirPlay
// service, consumed by the mirror player's input back-channel.
#include <QMetaType>
#include <QString>

enum SenderKind {
    GenericSender = 0,
    WindowsSender = 1,
    Windows8Sender = 2,
    MacSender = 3,
};

struct MirrorConnectionInfo {
    QString name;
    QString mac;
    QString ip;
    SenderKind senderKind = GenericSender;
};
Q_DECLARE_METATYPE(MirrorConnectionInfo)
