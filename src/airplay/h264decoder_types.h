#pragma once
// The two values that travel through the mirror pipeline: one H.264 access unit as
// received, and one decoded picture. Both are cheap to copy (shared storage).
#include <QByteArray>
#include <QMetaType>
#include <cstdint>
#include <memory>

struct AVFrame;

namespace mirror {

struct Packet {
    QByteArray data;
    // Sequence number given by the receiver; comes back on the decoded frame so a
    // picture can be matched with the packet it came from. -1 when unset.
    int64_t sequence = -1;
    bool isEmpty() const { return data.isEmpty(); }
};

// A refcounted decoded frame (YUV 4:2:0 as decoded). An empty frame clears the picture.
class VideoFrame {
public:
    VideoFrame() = default;
    // Takes ownership of the frame.
    static VideoFrame adopt(AVFrame* frame);

    bool isValid() const { return frame_ != nullptr; }
    int width() const;
    int height() const;
    int format() const;  // AVPixelFormat
    int64_t sequence() const;
    const AVFrame* avFrame() const { return frame_.get(); }

private:
    std::shared_ptr<AVFrame> frame_;
};

}  // namespace mirror

Q_DECLARE_METATYPE(mirror::Packet)
Q_DECLARE_METATYPE(mirror::VideoFrame)
