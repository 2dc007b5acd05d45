#pragma once
// H.264 decoding of a mirror stream on libavcodec. The codec configuration (an avcC
// record followed by length-prefixed access units, or Annex-B SPS/PPS followed by
// Annex-B access units) opens a fresh codec context every time one arrives.
// After repeated decode failures the context is re-created and packets are skipped
// until the next key frame, so no corrupted picture reaches the screen.
// Pictures larger than a sender sends (mirror streams: picture::kMirror, browser
// shares: picture::kShare) are refused from their headers before the codec sees them.
// All operations are serialised by one mutex: open/close come from the receiver
// thread, decode/frame from the decode thread.
#include <QByteArray>
#include <QMutex>
#include <QObject>

#include "airplay/h264decoder_types.h"
#include "airplay/picturesize.h"

struct AVCodecContext;

class H264Decoder : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxFailures = 3;
    static constexpr int kMaxThreads = 4;

    explicit H264Decoder(QObject* parent = nullptr);
    ~H264Decoder() override;

    bool open(const void* config, int length);
    // Opens for another codec (an AVCodecID: H.264 Annex B or VP9 frames), no
    // configuration: the stream carries it in its key frames.
    bool openCodec(int codecId);
    void close();
    bool isOpen() const;
    // True when a picture became available; it is then in frame().
    bool decode(const mirror::Packet& packet);
    mirror::VideoFrame frame() const;

    bool waitingForKeyFrame() const;
    int reopenCount() const;
    // Packets refused for the picture size they declare (or unreadable headers).
    int refusedCount() const;

private:
    bool openLocked();
    void freeContextLocked();
    bool isKeyFrameLocked(const QByteArray& data) const;
    void failureLocked();
    int lengthSizeLocked() const;
    bool fitsLocked(const QByteArray& data);
    void refuseLocked(const picture::Verdict& v);

    mutable QMutex mutex_;
    AVCodecContext* context_ = nullptr;
    QByteArray config_;
    mirror::VideoFrame frame_;
    int failures_ = 0;
    bool waitKey_ = false;
    int reopens_ = 0;
    int codecId_ = 27;  // AV_CODEC_ID_H264
    picture::Limit limit_ = picture::kMirror;
    bool refusing_ = false;
    int refused_ = 0;
};
