/*
 * Works out CPU use from the difference between two readings of ticks and time. sample() keeps the
 * last pair in its object, so callers sharing one object also share its interval.
 */
#include "moderation/processusage.h"

#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>

namespace moderation {
namespace {
QByteArray readProc(const char* path) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(4096);
}

qint64 cpuTicks() {
    // utime and stime are fields 14 and 15; the name before them may hold spaces.
    const QByteArray stat = readProc("/proc/self/stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return -1;
    // The list starts at field 3, so field 14 is index 11 and field 15 index 12.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13) return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

qint64 nowNs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.nsecsElapsed();
}
}  // namespace

ProcessUsage::Sample ProcessUsage::sample() {
    Sample s;
    const QList<QByteArray> statm = readProc("/proc/self/statm").split(' ');
    if (statm.size() > 1) s.residentBytes = statm[1].toLongLong() * sysconf(_SC_PAGESIZE);
    const qint64 ticks = cpuTicks();
    const qint64 ns = nowNs();
    // A failed reading is stored as -1, so the next call reports 0 too and starts afresh.
    if (lastTicks_ >= 0 && ticks >= lastTicks_ && ns > lastNs_) {
        const double seconds = double(ticks - lastTicks_) / double(sysconf(_SC_CLK_TCK));
        // 50 ticks at 100 a second are 0.5 s; over 1 s that is 50 percent.
        s.cpuPercent = 100.0 * seconds / (double(ns - lastNs_) / 1e9);
    }
    lastTicks_ = ticks;
    lastNs_ = ns;
    return s;
}

}  // namespace moderation
