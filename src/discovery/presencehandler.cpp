/*
 * Routes a datagram by its type. Probes are answered at once, before the password gate, while
 * requests and chunks have to pass it. A granted request fetches the screen picture and sends it
 * back in chunks; an incoming chunk feeds the reassembly, and a picture it completes goes to the
 * deliver hook.
 */
#include "discovery/presencehandler.h"

#include <spdlog/spdlog.h>

#include "discovery/presencepacket.h"

QString PresenceHandler::ipv4Text(const QHostAddress& address) {
    const QString text = address.toString();
    // Strips the prefix of an IPv4-mapped address, so ::ffff:a.b.c.d becomes a.b.c.d. Without a
    // colon lastIndexOf gives -1 and the whole text stays.
    return text.mid(text.lastIndexOf(QLatin1Char(':')) + 1);
}

bool PresenceHandler::receivingPictures(qint64 nowMs) const {
    return lastChunkMs >= 0 && nowMs - lastChunkMs <= 999;
}

void PresenceHandler::handle(const QByteArray& datagram, const QHostAddress& from, quint16 port,
                             const QByteArray& announcement, bool passwordStored, qint64 nowMs) {
    const auto type = presence::datagramType(datagram);
    if (!type) return;
    if (*type == presence::kTypeProbe) {
        hooks.send(announcement, from, port);
        return;
    }
    if (*type != presence::kTypePictureRequest && *type != presence::kTypeChunk) return;
    const QString ip = ipv4Text(from);
    // With a password stored, an unset hook refuses everyone.
    if (passwordStored && !(hooks.verified && hooks.verified(ip))) return;
    if (*type == presence::kTypePictureRequest) {
        // Checked before the picture hook, so a refused request causes no capture.
        if (!rate.allow(ip, nowMs)) return;
        sendPicture(hooks.screenPicture ? hooks.screenPicture() : QByteArray(), from, port);
        return;
    }
    // Set before parsing, so a malformed chunk also counts for receivingPictures.
    lastChunkMs = nowMs;
    const auto chunk = presence::parseChunk(datagram);
    if (!chunk) {
        spdlog::warn("presence: malformed picture chunk of {} bytes from {}", datagram.size(),
                     ip.toStdString());
        return;
    }
    if (auto picture = reassembly.push(*chunk))
        if (hooks.deliver) hooks.deliver(ip, picture->data, picture->rotation);
}

void PresenceHandler::sendPicture(const QByteArray& picture, const QHostAddress& to, quint16 port) {
    if (picture.isEmpty()) return;
    // The sequence number is used up even when sending is cut short.
    const QList<QByteArray> chunks =
        presence::buildChunks(picture, sequence++, hooks.tick ? hooks.tick() : 0);
    for (int i = 0; i < chunks.size(); ++i) {
        // A refused chunk is not retried: waiting here would hold up the announcements
        // and every other sender; the requester simply asks again.
        if (hooks.send(chunks[i], to, port) < presence::kChunkDatagram) {
            spdlog::debug("presence: picture to {} cut at chunk {} of {}",
                          to.toString().toStdString(), i, chunks.size());
            return;
        }
    }
}
