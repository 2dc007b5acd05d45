#pragma once
// Decodes pictures for one image page on a worker, so that a large picture never
// stalls the GUI thread. Only the newest waiting picture is kept: a sender pushing
// faster than pictures decode skips the ones in between. Results arrive on the
// owner's thread, at most one notification outstanding.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <memory>

class PictureDecoder : public QObject {
    Q_OBJECT
public:
    explicit PictureDecoder(QObject* parent = nullptr);
    ~PictureDecoder() override;

    // Any thread; returns at once.
    void submit(QByteArray bytes, int rotation, QSize area);
    // Nothing waiting, decoding or undelivered.
    bool idle() const;
    // Pictures dropped because a newer one came before they were decoded.
    quint64 skipped() const;
    // A small JPEG of a recent picture (taken on the worker, at most every 2 s); any thread.
    QByteArray thumbnail() const;

signals:
    // A decoded, fitted picture; not emitted for bytes that are no picture.
    void decoded(QImage image);

private:
    void deliver();

    struct Shared;
    std::shared_ptr<Shared> shared;
};
