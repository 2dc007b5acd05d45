#include "airplay/mirrorhandlers.h"

#include <spdlog/spdlog.h>

#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpSocket>

#include "airplay/mirrorhandler.h"

namespace {
// Binds one reassembler to its sender address.
class AddressSink : public IMirrorPacketSink {
public:
    AddressSink(QString ip, IMirrorStreamTarget* target) : ip_(std::move(ip)), target_(target) {}
    void mirrorConfig(const uint8_t* data, int length) override {
        if (target_) target_->mirrorOpen(ip_, reinterpret_cast<const char*>(data), length);
    }
    void mirrorPacket(const uint8_t* data, int length) override {
        if (target_)
            target_->mirrorPushPacket(ip_, QByteArray(reinterpret_cast<const char*>(data), length));
    }

private:
    QString ip_;
    IMirrorStreamTarget* target_;
};

}  // namespace

mirrorhandlers::mirrorhandlers(IMirrorStreamTarget* target, QObject* parent)
    : tcprequesthandler(parent), target_(target) {}

mirrorhandlers::~mirrorhandlers() {
    // Handlers live as long as the program; a test may still destroy this object.
    QMutexLocker lock(&mutex_);
    for (mirrorhandler* h : std::as_const(handlers_))
        delete h;
}

QString mirrorhandlers::addressText(QTcpSocket* socket) {
    bool isV4 = false;
    const quint32 v4 = socket->peerAddress().toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : socket->peerAddress().toString();
}

int mirrorhandlers::handlerCount() const {
    QMutexLocker lock(&mutex_);
    return int(handlers_.size());
}

mirrorhandler* mirrorhandlers::handlerFor(const QString& ip) {
    QMutexLocker lock(&mutex_);
    mirrorhandler*& h = handlers_[ip];
    if (!h) {
        h = new mirrorhandler(ip);
        h->setOwnedSink(std::make_unique<AddressSink>(ip, target_));
    }
    return h;
}

void mirrorhandlers::handleMessage(QTcpSocket* socket, QByteArray data) {
    mirrorhandler* h = handlerFor(addressText(socket));
    if (data.isEmpty()) {
        h->process(data.constData(), 0);
        return;
    }
    for (qsizetype at = 0; at < data.size(); at += kSliceLength) {
        const int n = int(qMin<qsizetype>(kSliceLength, data.size() - at));
        h->process(data.constData() + at, n);
    }
}

void mirrorhandlers::connectionOpened(QTcpSocket* socket) {
    const QString ip = addressText(socket);
    spdlog::info("reset handler: {}", ip.toStdString());
    QMutexLocker lock(&mutex_);
    if (mirrorhandler* h = handlers_.value(ip)) h->reset();
}
