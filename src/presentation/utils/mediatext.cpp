/*
 * Works out the texts the media pages show and the verdict when a medium ends. The functions keep
 * no state, so each result depends on the arguments alone.
 */
#include "presentation/utils/mediatext.h"

#include <QByteArray>

namespace mediatext {
QString decodedFileName(const QString& url) {
    QString text = url;
    // Must come before decoding: afterwards a real plus sign, sent as %2B, would become a space
    // too.
    text.replace(QLatin1String("+"), QLatin1String("%20"));
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
    // Without a slash lastIndexOf gives -1, so the whole text is returned.
    return decoded.mid(decoded.lastIndexOf(QLatin1Char('/')) + 1);
}

QString timeText(qint64 positionMs, qint64 durationMs) {
    const qint64 cur = positionMs / 1000;
    const qint64 dur = durationMs / 1000;
    if (cur == 0 && dur == 0) return QString();
    // The duration sets the format of both halves: 65 s of 7200 s reads 00:01:05/02:00:00.
    const bool hours = dur > 3600;
    auto clock = [hours](qint64 s) {
        auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
        const QString ms = two((s / 60) % 60) + QLatin1Char(':') + two(s % 60);
        return hours ? two((s / 3600) % 60) + QLatin1Char(':') + ms : ms;
    };
    return clock(cur) + QLatin1Char('/') + clock(dur);
}

QString speedText(int speed) {
    // Exactly 1048576 still reads 1024K/s; 1572864 reads 1.5M/s.
    if (speed >= 1048577)
        return QStringLiteral("%1M/s").arg(double(speed) / 1024 / 1024, 0, 'f', 1);
    if (speed <= 1024) return QStringLiteral("%1B/s").arg(speed);
    return QStringLiteral("%1K/s").arg(speed / 1024);
}

EndOfMedia endOfMediaRule(qint64 lastPosition, qint64 lastDuration) {
    if (lastPosition == 0) return EndOfMedia::PlaySongRequest;
    // The last three seconds count as played to the end. With a duration of 0 every nonzero
    // position lands here.
    if (lastPosition < 0 || lastPosition >= lastDuration - 3000) return EndOfMedia::NextRequest;
    return EndOfMedia::FinishRequest;
}

const char* endOfMediaLine(EndOfMedia kind) {
    switch (kind) {
        case EndOfMedia::PlaySongRequest:
            return "this is play song req";
        case EndOfMedia::NextRequest:
            return "this is next req";
        case EndOfMedia::FinishRequest:
            break;
    }
    return "this is finish req";
}
}  // namespace mediatext
