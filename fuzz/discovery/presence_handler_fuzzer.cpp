// The presence port's datagram handler with its password gate and picture rate
// limit. One input = a settings byte (bit 0: a password is stored; bits 1-7: which of
// the senders 127.0.0.1..7 passed the password check) followed by datagrams, each
// behind a header of 4 bytes: sender number (low 3 bits), milliseconds since the
// previous datagram, and a 2-byte big-endian length. Checked: nothing but the
// announcement goes to an unverified sender while a password is stored, pictures
// respect the per-destination period and the overall budget, every datagram sent has
// its fixed size, delivered pictures are whole.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <cstddef>
#include <cstdint>

#include "discovery/picturerate.h"
#include "discovery/presencehandler.h"
#include "discovery/presencepacket.h"

namespace {
struct Run {
    bool passwordStored = false;
    quint8 verifiedMask = 0;
    qint64 now = 0;
    QHash<QString, qint64> lastPicture;  // first chunk times per destination
    int picturesInWindow = 0;
    qint64 windowStart = 0;

    bool verified(const QString& ip) const {
        const QHostAddress a(ip);
        const quint32 n = a.toIPv4Address() & 0xff;
        return n >= 1 && n <= 7 && (verifiedMask & (1u << n)) != 0;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Run run;
    run.passwordStored = data[0] & 1;
    run.verifiedMask = data[0] & 0xfe;
    const QByteArray announcement = presence::buildAnnouncement(QStringLiteral("fuzz"), false);
    const QByteArray screen(3000, 'j');  // three chunks
    PresenceHandler::Hooks hooks;
    hooks.send = [&](const QByteArray& d, const QHostAddress& to, quint16) -> qint64 {
        const QString ip = PresenceHandler::ipv4Text(to);
        if (d == announcement) return d.size();
        if (d.size() != presence::kChunkDatagram) __builtin_trap();
        if (run.passwordStored && !run.verified(ip)) __builtin_trap();
        const auto chunk = presence::parseChunk(d);
        if (!chunk) __builtin_trap();
        if (chunk->index == 0) {
            auto it = run.lastPicture.find(ip);
            if (it != run.lastPicture.end() && run.now - *it < PictureRateLimit::kPerDestinationMs)
                __builtin_trap();
            run.lastPicture[ip] = run.now;
            if (run.now - run.windowStart >= 1000) {
                run.windowStart = run.now;
                run.picturesInWindow = 0;
            }
            // The bucket holds one second's worth and refills at that rate.
            if (++run.picturesInWindow > 2 * PictureRateLimit::kOverallPerSecond) __builtin_trap();
        }
        // Every tenth chunk is refused, as a full socket would.
        return (run.now + chunk->index) % 10 == 0 ? -1 : d.size();
    };
    hooks.verified = [&](const QString& ip) { return run.verified(ip); };
    hooks.screenPicture = [&] { return screen; };
    hooks.deliver = [&](const QString& ip, const QByteArray& picture, int) {
        if (run.passwordStored && !run.verified(ip)) __builtin_trap();
        if (picture.isEmpty() || picture.size() > qsizetype(PictureReassembly::kMaxPictureSize))
            __builtin_trap();
    };
    hooks.tick = [&] { return quint64(run.now); };
    PresenceHandler handler(std::move(hooks));
    size_t at = 1;
    while (at + 4 <= size) {
        const quint32 sender = (data[at] & 7) == 0 ? 1 : (data[at] & 7);
        run.now += data[at + 1];
        const size_t length =
            std::min<size_t>((size_t(data[at + 2]) << 8) | data[at + 3], size - at - 4);
        const QByteArray datagram(reinterpret_cast<const char*>(data + at + 4), qsizetype(length));
        at += 4 + length;
        handler.handle(datagram, QHostAddress(quint32(0x7f000000u | sender)), 40000, announcement,
                       run.passwordStored, run.now);
    }
    return 0;
}
