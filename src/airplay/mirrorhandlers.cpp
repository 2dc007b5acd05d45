#include "airplay/mirrorhandlers.h"

#include <spdlog/spdlog.h>

#include <QHostAddress>
#include <QTcpSocket>

#include "airplay/mirrorhandler.h"
#include "app/peerid.h"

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
    : tcprequesthandler(parent), connections_([target](const QString& ip) {
          return std::make_unique<AddressSink>(ip, target);
      }) {}

mirrorhandlers::~mirrorhandlers() = default;

QString mirrorhandlers::addressText(QTcpSocket* socket) {
    return PeerId(socket->peerAddress()).text();
}

int mirrorhandlers::handlerCount() const { return connections_.count(); }

void mirrorhandlers::handleMessage(QTcpSocket* socket, QByteArray data) {
    connections_.receive(socket, addressText(socket), data.constData(), data.size());
}

void mirrorhandlers::connectionOpened(QTcpSocket* socket) {
    const QString ip = addressText(socket);
    spdlog::info("reset handler: {}", ip.toStdString());
    // A new connection starts at a header. It gets a reassembler of its own: the old
    // connection of the same sender may still be inside a hand-over, blocked on a
    // full decode queue, and must find its own buffer intact when it wakes up.
    connections_.open(socket, ip);
    // The socket goes on its connection thread when that connection ends.
    connect(
        socket, &QObject::destroyed, this, [this, socket] { connections_.close(socket); },
        Qt::DirectConnection);
}
