#pragma once
// Request handler of the mirror-data server (port 51030): reassembles the packets of
// each connection and hands them to the stream target, which reaches the sender's
// mirror page. Every new connection starts at a header.
#include <QByteArray>
#include <QString>

#include "airplay/mirrorconnections.h"
#include "airplay/mirrorevents.h"
#include "control/tcprequesthandler.h"

// Where the packets of a sender go. Called on the sender's connection thread;
// mirrorPushPacket may block while the sender's decode queue is full.
class IMirrorStreamTarget {
public:
    virtual ~IMirrorStreamTarget() = default;
    virtual void mirrorOpen(const QString& ip, const char* config, int length) = 0;
    virtual void mirrorPushPacket(const QString& ip, QByteArray packet) = 0;
};

// The production target: the sender's window from the window manager.
IMirrorStreamTarget* windowMirrorTarget();
// The RTSP service's mirroring events, to the sender's window the same way.
IMirrorEvents* windowMirrorEvents();

class mirrorhandlers : public tcprequesthandler {
    Q_OBJECT
public:
    static constexpr int kSliceLength = MirrorConnections::kSliceLength;

    explicit mirrorhandlers(IMirrorStreamTarget* target, QObject* parent = nullptr);
    ~mirrorhandlers() override;

    void handleMessage(QTcpSocket* socket, QByteArray data) override;
    void connectionOpened(QTcpSocket* socket) override;

    // The address text of a peer (the IPv4 part of an IPv4-mapped address).
    static QString addressText(QTcpSocket* socket);
    // Connections that have a reassembler.
    int handlerCount() const;

private:
    MirrorConnections connections_;
};
