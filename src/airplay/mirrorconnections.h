#pragma once
// The packet reassembly of every open mirror-data connection. Each connection has a
// reassembler of its own, created when it opens: a sender that reconnects starts at
// a header, while its old connection may still be inside a hand-over on another
// thread with its own partial packet. Plain class, so it is fuzzed without sockets.
#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>

#include "airplay/mirrorhandler.h"

class MirrorConnections {
public:
    // Chunks are handed to the reassembler in slices of at most this size, so a large
    // read after back-pressure never trips the 1 MiB overflow rule by itself.
    static constexpr int kSliceLength = 64 * 1024;

    using SinkFactory = std::function<std::unique_ptr<IMirrorPacketSink>(const QString& ip)>;
    explicit MirrorConnections(SinkFactory factory);

    // Any connection thread. `connection` identifies the connection while it is open.
    void open(const void* connection, const QString& ip);
    void receive(const void* connection, const QString& ip, const char* data, qsizetype length);
    void close(const void* connection);
    int count() const;

private:
    std::shared_ptr<mirrorhandler> handlerFor(const void* connection, const QString& ip);

    SinkFactory factory_;
    mutable QMutex mutex_;  // guards handlers_ (not the reassemblers: one thread each)
    QHash<const void*, std::shared_ptr<mirrorhandler>> handlers_;
};
