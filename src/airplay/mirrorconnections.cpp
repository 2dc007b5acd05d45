/*
 * Feeds the bytes of each mirror-data connection to its own reassembler, kept in a mutex-guarded
 * table keyed by the connection pointer. Opening installs a fresh reassembler, receiving looks it
 * up and feeds it with the lock released, and closing takes it out. Calls to receive for one
 * connection must therefore not overlap.
 */
#include "airplay/mirrorconnections.h"

#include <QMutexLocker>

MirrorConnections::MirrorConnections(SinkFactory factory) : factory_(std::move(factory)) {}

std::shared_ptr<mirrorhandler> MirrorConnections::handlerFor(const void* connection,
                                                             const QString& ip) {
    QMutexLocker lock(&mutex_);
    // An unknown key inserts a null entry that is filled below, so bytes that arrive before open
    // still find a reassembler. The factory runs under the lock and must not call back into this
    // object.
    std::shared_ptr<mirrorhandler>& h = handlers_[connection];
    if (!h) {
        h = std::make_shared<mirrorhandler>(ip);
        if (factory_) h->setOwnedSink(factory_(ip));
    }
    return h;
}

void MirrorConnections::open(const void* connection, const QString& ip) {
    auto fresh = std::make_shared<mirrorhandler>(ip);
    if (factory_) fresh->setOwnedSink(factory_(ip));
    QMutexLocker lock(&mutex_);
    handlers_.insert(connection, std::move(fresh));
}

void MirrorConnections::receive(const void* connection, const QString& ip, const char* data,
                                qsizetype length) {
    // The reassembler stays alive while its connection's thread uses it, whatever
    // happens to the table meanwhile.
    const std::shared_ptr<mirrorhandler> h = handlerFor(connection, ip);
    if (length <= 0) {
        h->process(data, 0);
        return;
    }
    for (qsizetype at = 0; at < length; at += kSliceLength)
        h->process(data + at, int(qMin<qsizetype>(kSliceLength, length - at)));
}

void MirrorConnections::close(const void* connection) {
    std::shared_ptr<mirrorhandler> gone;
    QMutexLocker lock(&mutex_);
    gone = handlers_.take(connection);
    lock.unlock();  // the reassembler's buffers are freed outside the lock
}

int MirrorConnections::count() const {
    QMutexLocker lock(&mutex_);
    return int(handlers_.size());
}
