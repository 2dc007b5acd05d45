#pragma once
// The seam through which the AirPlay service reports mirroring events of a sender.
// The process wires it to the sender's window (find-or-create by address, then the
// window operation); tests use a recording implementation. Called on the RTSP server
// thread; implementations hop to the GUI thread themselves.
#include <QString>

#include "airplay/mirrorconnectioninfo.h"

class IMirrorEvents {
public:
    virtual ~IMirrorEvents() = default;
    virtual void setConnectionInfo(const QString& ip, const MirrorConnectionInfo& info) = 0;
    virtual void showMirror(const QString& ip) = 0;
    virtual void hideMirror(const QString& ip) = 0;
    virtual void mirrorKeepAlive(const QString& ip) = 0;
};
