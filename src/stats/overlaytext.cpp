/*
 * Turns one window's figures into text lines and finds a free corner for them. Both functions work
 * only from their arguments, apart from the translation lookup, and leave measuring and painting
 * to the caller. Lines without data for them are left out, so the number of lines can differ
 * between calls.
 */
#include "stats/overlaytext.h"

#include <QCoreApplication>

namespace stats {

namespace {
QString tr(const char* id) { return QCoreApplication::translate("StatsOverlay", id); }

// "-" for a figure not known.
QString figure(double v, int decimals = 1) {
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals);
}

// A kind without a translation is shown by its raw name.
QString kindText(const QString& kind) {
    if (kind == QLatin1String("mirror")) return tr("str_stats_kind_mirror");
    if (kind == QLatin1String("browser")) return tr("str_stats_kind_browser");
    if (kind == QLatin1String("video")) return tr("str_stats_kind_video");
    if (kind == QLatin1String("audio")) return tr("str_stats_kind_audio");
    if (kind == QLatin1String("picture")) return tr("str_stats_kind_picture");
    return kind;
}

// Hours are neither padded nor capped: 3725000 ms is 3725 s and gives 1:02:05.
QString duration(qint64 ms) {
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

QStringList overlayLines(const WindowStats& s) {
    QStringList lines;
    QString head = kindText(s.kind);
    if (!s.codec.isEmpty()) head += QStringLiteral("  ") + s.codec;
    if (s.width > 0 && s.height > 0) head += QStringLiteral("  %1x%2").arg(s.width).arg(s.height);
    lines << head;
    const bool stream = s.kind == QLatin1String("mirror") || s.kind == QLatin1String("browser");
    if (stream) {
        lines << tr("str_stats_fps")
                     .arg(figure(s.receivedFps), figure(s.decodedFps), figure(s.shownFps),
                          figure(s.droppedFps));
        lines << tr("str_stats_rate").arg(figure(s.bitrateKbps, 0), figure(s.decodeMs));
        lines << tr("str_stats_latency").arg(figure(s.latencyP50Ms), figure(s.latencyP95Ms));
    }
    if (s.audioBufferMs >= 0)
        lines << tr("str_stats_audio").arg(s.audioBufferMs).arg(s.audioDropouts);
    lines << tr("str_stats_age").arg(duration(s.ageMs));
    return lines;
}

QRect overlayCorner(QRect area, QSize size, QRect avoid, int margin) {
    // The margin is required on both sides, so a size that fits the area only without it is
    // refused.
    if (size.width() + 2 * margin > area.width() || size.height() + 2 * margin > area.height())
        return QRect();
    const int left = area.left() + margin;
    // QRect::right() is the last column inside, hence the + 1. For an area 800 wide from 0, margin
    // 10 and width 200: 799 - 10 - 200 + 1 = 590, so the plate covers 590 to 789 and 10 columns
    // stay free.
    const int right = area.right() - margin - size.width() + 1;
    const int top = area.top() + margin;
    const int bottom = area.bottom() - margin - size.height() + 1;
    for (const QPoint& at :
         {QPoint(left, bottom), QPoint(right, bottom), QPoint(left, top), QPoint(right, top)}) {
        const QRect r(at, size);
        if (avoid.isEmpty() || !r.intersects(avoid)) return r;
    }
    return QRect();
}

}  // namespace stats
