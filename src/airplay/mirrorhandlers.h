#pragma once
// Request handler of the mirror-data server (port 51030): one packet reassembler per
// sender address, kept for the life of the program and reset by every new
// connection from that address. Complete packets go to the stream target, which
// reaches the sender's mirror page.
#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>

#include "airplay/mirrorevents.h"
#include "control/tcprequesthandler.h"

class mirrorhandler;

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
    // Chunks are handed to the reassembler in slices of at most this size, so a large
    // read after back-pressure never trips the 1 MiB overflow rule by itself.
    static constexpr int kSliceLength = 64 * 1024;

    explicit mirrorhandlers(IMirrorStreamTarget* target, QObject* parent = nullptr);
    ~mirrorhandlers() override;

    void handleMessage(QTcpSocket* socket, QByteArray data) override;
    void connectionOpened(QTcpSocket* socket) override;

    // The address text of a peer (the IPv4 part of an IPv4-mapped address).
    static QString addressText(QTcpSocket* socket);
    int handlerCount() const;

private:
    mirrorhandler* handlerFor(const QString& ip);

    IMirrorStreamTarget* target_;  // not owned
    mutable QMutex mutex_;         // guards handlers_
    QMap<QString, mirrorhandler*> handlers_;
};
