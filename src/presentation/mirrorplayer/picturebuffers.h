#pragma once
// Memory for the painted RGB pictures of one mirror page, kept for reuse. A picture of
// a new size takes a kept buffer that is large enough instead of fresh memory, and the
// buffers can be made ready (allocated and written once) before the first picture
// arrives: first touching fresh memory costs more than converting a picture into it.
#include <QImage>
#include <QMutex>
#include <QSize>
#include <memory>
#include <vector>

class PictureBuffers : public std::enable_shared_from_this<PictureBuffers> {
public:
    // Keeps at most `keep` buffers once their images are gone.
    static std::shared_ptr<PictureBuffers> create(int keep);
    ~PictureBuffers();

    // A 32-bit RGB image of `size` on a kept buffer (or a new one); the buffer comes
    // back when the last copy of the image goes. Null when memory runs out. Any thread.
    QImage image(QSize size);
    // Makes sure `count` buffers of at least `bytes` exist, writing new ones once.
    void warm(int count, qsizetype bytes);

    // Frees every buffer not in use (the page no longer shows a stream).
    void releaseIdle();

    int count() const;           // buffers held, in use or not
    qint64 allocations() const;  // buffers ever allocated

private:
    explicit PictureBuffers(int keep) : keep_(keep) {}
    struct Buffer {
        uchar* data = nullptr;
        qsizetype capacity = 0;
        bool busy = false;
    };
    static void giveBack(void* lease);
    void release(uchar* data);
    void trimLocked();

    mutable QMutex mutex_;
    std::vector<Buffer> buffers_;
    const int keep_;
    qint64 allocations_ = 0;
};
