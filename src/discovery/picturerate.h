#pragma once
// How often the receiver may send its screen picture. A 4-byte request makes it send
// some hundred kilobytes to whatever address the request claims, so pictures are
// limited per destination (one per capture period: a faster request cannot get a
// newer picture anyway) and for all destinations together (forged sources). Presence
// thread only.
#include <QHash>
#include <QString>

class PictureRateLimit {
public:
    static constexpr qint64 kPerDestinationMs = 125;
    static constexpr int kOverallPerSecond = 24;
    static constexpr int kTrackedDestinations = 1024;

    // Whether a picture may go to `destination` now; counts it when it may.
    bool allow(const QString& destination, qint64 nowMs);
    qsizetype tracked() const { return lastSent.size(); }

private:
    void forgetOld(qint64 nowMs);

    QHash<QString, qint64> lastSent;
    double tokens = kOverallPerSecond;
    qint64 refilledAt = -1;
};
