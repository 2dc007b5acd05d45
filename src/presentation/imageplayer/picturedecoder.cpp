/*
 * Moves picture decoding onto a small worker pool and brings the fitted image back to the owner's
 * thread through a state block held by both sides. submit() fills a single waiting slot and starts
 * a worker only when none is running. That worker loops until the slot is empty, leaves each image
 * in the result slot and queues deliver(), which empties the slot and emits the signal. Once
 * constructed, the shared fields are touched only under their mutex, which the worker drops while
 * it decodes or compresses.
 */
#include "presentation/imageplayer/picturedecoder.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QMutex>
#include <QRunnable>
#include <QThreadPool>
#include <optional>

#include "presentation/imageplayer/picturedecode.h"

namespace {
// Pictures have a pool of their own: a slow decode must not wait behind other work.
QThreadPool& pool() {
    static QThreadPool* p = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(2);
        return created;
    }();
    return *p;
}
}  // namespace

// The worker's lambda holds a second reference, so the mutex and slots stay valid when a decode
// outlasts the decoder.
struct PictureDecoder::Shared {
    struct Job {
        QByteArray bytes;
        int rotation = 0;
        QSize area;
    };
    mutable QMutex lock;
    PictureDecoder* owner = nullptr;  // cleared when the owner goes
    std::optional<Job> waiting;
    bool working = false;
    std::optional<QImage> result;
    bool notified = false;
    quint64 skipped = 0;
    QByteArray thumbnail;
    QElapsedTimer thumbnailAge;
};

namespace {
constexpr int kThumbnailMs = 2000;

QByteArray smallJpeg(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.scaled(192, 108, Qt::KeepAspectRatio, Qt::FastTransformation).save(&buffer, "JPEG", 70);
    return out;
}
}  // namespace

PictureDecoder::PictureDecoder(QObject* parent)
    : QObject(parent), shared(std::make_shared<Shared>()) {
    shared->owner = this;
}

// Does not wait for a running decode: with the owner cleared under the lock, the worker discards
// its image and finds no further job.
PictureDecoder::~PictureDecoder() {
    QMutexLocker locker(&shared->lock);
    shared->owner = nullptr;
    shared->waiting.reset();
}

bool PictureDecoder::idle() const {
    QMutexLocker locker(&shared->lock);
    return !shared->waiting && !shared->working && !shared->result;
}

quint64 PictureDecoder::skipped() const {
    QMutexLocker locker(&shared->lock);
    return shared->skipped;
}

QByteArray PictureDecoder::thumbnail() const {
    QMutexLocker locker(&shared->lock);
    return shared->thumbnail;
}

void PictureDecoder::submit(QByteArray bytes, int rotation, QSize area) {
    QMutexLocker locker(&shared->lock);
    // While A decodes, submitting B and then C replaces B in the slot and counts one skip; C is
    // decoded next.
    if (shared->waiting) ++shared->skipped;
    shared->waiting = Shared::Job{std::move(bytes), rotation, area};
    if (shared->working) return;  // the running worker takes it next
    shared->working = true;
    std::shared_ptr<Shared> state = shared;
    pool().start([state] {
        QMutexLocker l(&state->lock);
        while (state->waiting) {
            Shared::Job job = std::move(*state->waiting);
            state->waiting.reset();
            l.unlock();
            QImage image = picturedecode::decodeFitted(job.bytes, job.rotation, job.area);
            l.relock();
            if (image.isNull() || !state->owner) continue;
            if (!state->thumbnailAge.isValid() || state->thumbnailAge.elapsed() >= kThumbnailMs) {
                state->thumbnailAge.start();
                l.unlock();
                QByteArray small = smallJpeg(image);
                l.relock();
                state->thumbnail = std::move(small);
                // The lock was released for the JPEG, so the owner may have gone since the check
                // above.
                if (!state->owner) continue;
            }
            if (state->result) ++state->skipped;
            state->result = std::move(image);
            if (!state->notified) {
                state->notified = true;
                // Posted under the lock, so the owner cannot be destroyed during the call. It must
                // be queued: deliver() takes the same non-recursive mutex.
                QMetaObject::invokeMethod(state->owner, &PictureDecoder::deliver,
                                          Qt::QueuedConnection);
            }
        }
        state->working = false;
    });
}

void PictureDecoder::deliver() {
    std::optional<QImage> image;
    {
        QMutexLocker locker(&shared->lock);
        shared->notified = false;
        image.swap(shared->result);
    }
    // Emitted after unlocking, so a directly connected slot may call submit() or idle() without
    // deadlock.
    if (image) emit decoded(*image);
}
