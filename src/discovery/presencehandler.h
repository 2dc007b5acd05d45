#pragma once
// What the presence port does with one received datagram: probes get the
// announcement, screen-picture requests get the latest screen picture in chunks
// (gated and rate-limited), picture chunks go to the reassembly and complete
// pictures to the sender's window. No socket of its own, so that it can be driven by
// tests and the fuzzer; presence thread only.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <functional>

#include "discovery/picturerate.h"
#include "discovery/picturereassembly.h"

class PresenceHandler {
public:
    struct Hooks {
        // Sends one datagram; the bytes written (fewer, or negative, when refused).
        std::function<qint64(const QByteArray&, const QHostAddress&, quint16)> send;
        // Whether a sender passed the control protocol's password check.
        std::function<bool(const QString& ip)> verified;
        // The latest screen picture (capturing starts on demand); may be empty.
        std::function<QByteArray()> screenPicture;
        std::function<void(const QString& ip, const QByteArray& picture, int rotation)> deliver;
        // Time stamp written into the chunks sent.
        std::function<quint64()> tick;
    };

    explicit PresenceHandler(Hooks hooks) : hooks(std::move(hooks)) {}

    // `passwordStored` is read once per pass of the service loop, not per datagram.
    void handle(const QByteArray& datagram, const QHostAddress& from, quint16 port,
                const QByteArray& announcement, bool passwordStored, qint64 nowMs);
    // A picture chunk arrived within the last second: the loop then does not sleep.
    bool receivingPictures(qint64 nowMs) const;
    quint64 picturesSent() const { return sequence; }

    static QString ipv4Text(const QHostAddress& address);

private:
    void sendPicture(const QByteArray& picture, const QHostAddress& to, quint16 port);

    Hooks hooks;
    PictureRateLimit rate;
    PictureReassembly reassembly;
    quint64 sequence = 0;
    qint64 lastChunkMs = -1;
};
