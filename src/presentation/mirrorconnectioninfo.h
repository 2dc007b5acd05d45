#pragma once
// Who is mirroring to a window. The AirPlay side defines the record where it is
// produced; this header lets the presentation side name it either way.
#if __has_include("airplay/mirrorconnectioninfo.h")
#include "airplay/mirrorconnectioninfo.h"
#else
#include <QMetaType>
#include <QString>

enum SenderKind { GenericSender = 0, WindowsSender = 1, Windows8Sender = 2, MacSender = 3 };

struct MirrorConnectionInfo {
    QString name;
    QString mac;
    QString ip;
    SenderKind senderKind = GenericSender;
};
Q_DECLARE_METATYPE(MirrorConnectionInfo)
#endif
