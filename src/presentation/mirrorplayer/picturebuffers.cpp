/*
 * Backs QImages with a pool of aligned pixel buffers so that memory is reused between pictures.
 * image() marks a buffer busy and wraps it in a QImage with a Lease; Qt calls giveBack() when the
 * last copy goes, which makes the buffer idle again and trims the pool. The mutex guards the list
 * and the counter, while allocation and zeroing run outside it.
 */
#include "presentation/mirrorplayer/picturebuffers.h"

#include <QMutexLocker>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kAlignment = 64;  // whole cache lines for the SIMD converters

uchar* allocate(qsizetype bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128.
    const size_t rounded = (size_t(bytes) + kAlignment - 1) / kAlignment * kAlignment;
    return static_cast<uchar*>(std::aligned_alloc(kAlignment, rounded));
}

struct Lease {
    // Keeps the pool alive for as long as an image still points into one of its buffers.
    std::shared_ptr<PictureBuffers> owner;
    uchar* data;
};
}  // namespace

std::shared_ptr<PictureBuffers> PictureBuffers::create(int keep) {
    return std::shared_ptr<PictureBuffers>(new PictureBuffers(keep));
}

PictureBuffers::~PictureBuffers() {
    // Every image holds the owner, so no buffer is in use any more.
    for (Buffer& b : buffers_)
        std::free(b.data);
}

QImage PictureBuffers::image(QSize size) {
    if (size.isEmpty()) return QImage();
    // Widened before multiplying, so large sizes do not overflow int; 1920x1080 gives 7680 bytes a
    // line and 8294400 in all.
    const qsizetype bpl = qsizetype(size.width()) * 4;
    const qsizetype bytes = bpl * size.height();
    uchar* data = nullptr;
    {
        QMutexLocker lock(&mutex_);
        Buffer* best = nullptr;
        // Best fit: with idle buffers of 4, 9 and 30 MB, an 8 MB picture takes the 9 MB one and
        // leaves the largest free.
        for (Buffer& b : buffers_)
            if (!b.busy && b.capacity >= bytes && (!best || b.capacity < best->capacity)) best = &b;
        if (best) {
            best->busy = true;
            data = best->data;
        }
    }
    if (!data) {
        data = allocate(bytes);
        if (!data) return QImage();
        QMutexLocker lock(&mutex_);
        // Entered as busy, so the trim below cannot free the buffer about to be handed out.
        buffers_.push_back({data, bytes, true});
        ++allocations_;
        trimLocked();
    }
    auto* lease = new Lease{shared_from_this(), data};
    QImage out(data, size.width(), size.height(), bpl, QImage::Format_RGB32, &giveBack, lease);
    if (out.isNull()) giveBack(lease);
    return out;
}

void PictureBuffers::giveBack(void* lease) {
    auto* l = static_cast<Lease*>(lease);
    // Release comes before the delete: dropping the lease may drop the last owner and destroy the
    // pool with its mutex.
    l->owner->release(l->data);
    delete l;
}

void PictureBuffers::release(uchar* data) {
    QMutexLocker lock(&mutex_);
    for (Buffer& b : buffers_)
        if (b.data == data) b.busy = false;
    // The pool may have grown past its limit while buffers were busy; this is where it shrinks
    // back.
    trimLocked();
}

void PictureBuffers::trimLocked() {
    // Beyond the limit, the smallest idle buffers go first.
    while (int(buffers_.size()) > keep_) {
        auto smallest = buffers_.end();
        for (auto it = buffers_.begin(); it != buffers_.end(); ++it)
            if (!it->busy && (smallest == buffers_.end() || it->capacity < smallest->capacity))
                smallest = it;
        // With every buffer busy the pool stays over the limit until one is given back.
        if (smallest == buffers_.end()) return;
        std::free(smallest->data);
        buffers_.erase(smallest);
    }
}

void PictureBuffers::warm(int count, qsizetype bytes) {
    int missing = count;
    {
        QMutexLocker lock(&mutex_);
        // Busy buffers count too: asked for 3 with one large enough, 2 are missing. The result may
        // go negative, and then nothing is allocated.
        for (const Buffer& b : buffers_)
            if (b.capacity >= bytes) --missing;
        // Idle buffers too small for this size would only be trimmed later.
        for (auto it = buffers_.begin(); missing > 0 && it != buffers_.end();) {
            if (!it->busy && it->capacity < bytes) {
                std::free(it->data);
                it = buffers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int i = 0; i < missing; ++i) {
        uchar* data = allocate(bytes);
        if (!data) return;
        std::memset(data, 0, size_t(bytes));  // the one costly first write, done here
        QMutexLocker lock(&mutex_);
        buffers_.push_back({data, bytes, false});
        ++allocations_;
        trimLocked();
    }
}

void PictureBuffers::releaseIdle() {
    QMutexLocker lock(&mutex_);
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        // A busy buffer still carries an image's pixels; it stays listed so that release() can
        // find it.
        if (it->busy) {
            ++it;
            continue;
        }
        std::free(it->data);
        it = buffers_.erase(it);
    }
}

int PictureBuffers::count() const {
    QMutexLocker lock(&mutex_);
    return int(buffers_.size());
}

qint64 PictureBuffers::allocations() const {
    QMutexLocker lock(&mutex_);
    return allocations_;
}
