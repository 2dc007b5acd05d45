#pragma once
// Where a browser share goes: the window of its key, opened, fed, kept alive and
// closed from the share thread. The window side never calls back.
#include <QByteArray>
#include <QString>
#include <cstdint>

class IShareTarget {
public:
    virtual ~IShareTarget() = default;
    // Shows the mirror page of `key` for a stream of `codecId` (an AVCodecID).
    virtual void open(const QString& key, const QString& ip, const QString& name, int codecId) = 0;
    // One access unit with its capture time on the page's clock (us since the epoch);
    // false when the decoder's queue is full and it was dropped.
    virtual bool push(const QString& key, const QByteArray& unit, uint64_t captureUs) = 0;
    virtual void keepAlive(const QString& key) = 0;
    // How often the decoder of `key` started over after errors.
    virtual int decoderRestarts(const QString& key) = 0;
    // Pictures of `key` decoded, and painted on the screen, since its window was made
    // (atomic reads, never wait).
    virtual qint64 picturesDecoded(const QString& key) = 0;
    virtual qint64 picturesShown(const QString& key) = 0;
    // The window of `key` shows its mirror page (an atomic read, never waits).
    virtual bool showing(const QString& key) = 0;
    // Whether the moderator keeps `ip` out for now.
    virtual bool held(const QString& /*ip*/) { return false; }
    // Where the share of `key` stands: "shown", "waiting" or "hidden".
    virtual QString standing(const QString& /*key*/) { return QStringLiteral("shown"); }
    // The share ended: the window shows nothing and gives up its place.
    virtual void close(const QString& key) = 0;
};

// The sender windows of the window manager.
IShareTarget* windowShareTarget();
