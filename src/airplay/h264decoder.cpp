#include "airplay/h264decoder.h"

#include <QMutexLocker>
#include <algorithm>
#include <cstring>

#include "airplay/nalbits.h"
#include "app/config.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
}

namespace mirror {

VideoFrame VideoFrame::adopt(AVFrame* frame) {
    VideoFrame f;
    // The deleter runs when the last copy goes, so a picture handed out by frame() outlives its
    // replacement in the decoder. A null frame gives an empty VideoFrame.
    if (frame) f.frame_.reset(frame, [](AVFrame* p) { av_frame_free(&p); });
    return f;
}
int VideoFrame::width() const { return frame_ ? frame_->width : 0; }
int VideoFrame::height() const { return frame_ ? frame_->height : 0; }
int VideoFrame::format() const { return frame_ ? frame_->format : -1; }
// decode() stores the packet's sequence number as its pts, and it comes back here through the
// frame's timestamps.
int64_t VideoFrame::sequence() const {
    if (!frame_) return -1;
    return frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp
                                                           : frame_->pts;
}

}  // namespace mirror

namespace {
constexpr int kNalSlice = 1;
constexpr int kNalIdr = 5;
constexpr int kNalSei = 6;
constexpr int kSeiRecoveryPoint = 6;

using codecbits::BitReader;

// A NAL unit (header byte first) from which decoding can start over: an IDR picture,
// a recovery-point SEI (intra refresh, open GOP) or an I/SI slice.
bool isResumePoint(const uint8_t* p, int n) {
    if (n < 2) return false;
    const int type = p[0] & 0x1f;
    if (type == kNalIdr) return true;
    if (type == kNalSlice) {
        // slice_type is the second field of the slice header, so the first has to be read just to
        // get past it.
        BitReader r(p + 1, n - 1);
        if (r.ue() < 0) return false;  // first_mb_in_slice
        const int64_t sliceType = r.ue();
        // Types 5 to 9 repeat 0 to 4 for pictures made of one slice type, so 7 folds onto 2 (I)
        // and 9 onto 4 (SI).
        return sliceType >= 0 && (sliceType % 5 == 2 || sliceType % 5 == 4);
    }
    if (type == kNalSei) {
        // Messages: type and size each as a run of 0xff bytes plus a last byte.
        int i = 1;
        while (i < n && p[i] != 0x80) {  // 0x80: the trailing bits
            // ff 05 reads as 255 + 5 = 260; the size that follows is coded the same way.
            int payloadType = 0, size = 0;
            while (i < n && p[i] == 0xff)
                payloadType += 255, ++i;
            if (i >= n) return false;
            payloadType += p[i++];
            while (i < n && p[i] == 0xff)
                size += 255, ++i;
            if (i >= n) return false;
            size += p[i++];
            if (payloadType == kSeiRecoveryPoint) return true;
            // A message that claims more bytes than are left ends the search, which keeps i from
            // passing n.
            if (size > n - i) return false;
            i += size;
        }
    }
    return false;
}

// NAL units of an Annex-B buffer.
bool annexBHasResumePoint(const uint8_t* p, int n) {
    for (int i = 0; i + 3 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            int end = i + 3;
            // A unit ends where 00 00 00 or 00 00 01 begins; emulation prevention keeps both
            // patterns out of its payload.
            while (end + 2 < n && !(p[end] == 0 && p[end + 1] == 0 && p[end + 2] <= 1))
                ++end;
            // No further start code was found, so the last unit also gets the two bytes the search
            // stopped short of.
            if (end + 2 >= n) end = n;
            if (isResumePoint(p + i + 3, end - (i + 3))) return true;
            // The loop's increment then lands on end, where the next start code begins.
            i = end - 1;
        }
    }
    return false;
}

// A VP9 frame whose uncompressed header says key frame (shown, not a repeat).
bool vp9IsKeyFrame(const uint8_t* p, int n) {
    if (n < 1 || (p[0] >> 6) != 2) return false;  // frame marker
    const int profile = ((p[0] >> 5) & 1) | (((p[0] >> 4) & 1) << 1);
    int bit = 4;
    if (profile == 3) --bit;  // a reserved zero bit
    // For profile 0 this is bit 3, and frame_type is bit 2: 0x82 has both clear and is a key
    // frame, 0x86 is not. Profile 3 moves both down by one.
    const bool showExisting = (p[0] >> (bit - 1)) & 1;
    if (showExisting || bit < 2) return false;
    return ((p[0] >> (bit - 2)) & 1) == 0;  // frame_type 0: key frame
}

// NAL units of a buffer of length-prefixed units.
bool prefixedHasResumePoint(const uint8_t* p, int n, int lengthSize) {
    int i = 0;
    while (i + lengthSize < n) {
        uint32_t len = 0;
        for (int k = 0; k < lengthSize; ++k)
            len = len << 8 | p[i + k];
        i += lengthSize;
        // A zero length or one beyond the buffer means the prefixes cannot be followed any
        // further.
        if (len == 0 || len > uint32_t(n - i)) return false;
        if (isResumePoint(p + i, int(len))) return true;
        i += int(len);
    }
    return false;
}
}  // namespace

H264Decoder::H264Decoder(QObject* parent) : QObject(parent) {}

H264Decoder::~H264Decoder() {
    QMutexLocker lock(&mutex_);
    freeContextLocked();
}

void H264Decoder::freeContextLocked() {
    if (context_) avcodec_free_context(&context_);
    context_ = nullptr;
}

bool H264Decoder::openLocked() {
    freeContextLocked();
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(codecId_));
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(nullptr) : nullptr;
    if (!ctx) {
        TAVORA_LOG("decoder open failed");
        return false;
    }
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = AVCodecID(codecId_);
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->width = 1920;
    ctx->height = 1080;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    // Each frame thread holds pictures of its own: a bounded count keeps the pool
    // bounded too. max_pixels is the codec's own last check before a frame buffer.
    ctx->thread_count = std::min(av_cpu_count(), kMaxThreads);
    ctx->max_pixels = limit_.pixels();
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (!config_.isEmpty()) {
        ctx->extradata = static_cast<uint8_t*>(
            av_mallocz(size_t(config_.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) {
            avcodec_free_context(&ctx);
            TAVORA_LOG("decoder open failed");
            return false;
        }
        std::memcpy(ctx->extradata, config_.constData(), size_t(config_.size()));
        ctx->extradata_size = int(config_.size());
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        TAVORA_LOG("decoder open failed");
        return false;
    }
    context_ = ctx;
    TAVORA_LOG("**************Video decoder found:%p", static_cast<void*>(ctx));
    return true;
}

bool H264Decoder::openCodec(int codecId) {
    QMutexLocker lock(&mutex_);
    codecId_ = codecId == AV_CODEC_ID_VP9 ? AV_CODEC_ID_VP9 : AV_CODEC_ID_H264;
    limit_ = picture::kShare;  // only the share page names its codec
    refusing_ = false;
    config_.clear();
    failures_ = 0;
    // Nothing before the first key frame can be shown.
    waitKey_ = true;
    frame_ = mirror::VideoFrame();
    return openLocked();
}

bool H264Decoder::open(const void* config, int length) {
    QMutexLocker lock(&mutex_);
    codecId_ = AV_CODEC_ID_H264;
    limit_ = picture::kMirror;
    refusing_ = false;
    config_ = (config && length > 0) ? QByteArray(static_cast<const char*>(config), length)
                                     : QByteArray();
    failures_ = 0;
    waitKey_ = false;
    frame_ = mirror::VideoFrame();
    const picture::Verdict v = picture::checkH264Config(
        limit_, reinterpret_cast<const uint8_t*>(config_.constData()), int(config_.size()));
    if (!v.ok) {
        // Nothing of this stream is decoded until a configuration that fits comes.
        freeContextLocked();
        refuseLocked(v);
        return false;
    }
    return openLocked();
}

void H264Decoder::close() {
    QMutexLocker lock(&mutex_);
    // The last picture stays in frame_, so frame() still returns it after closing; the next open
    // clears it.
    freeContextLocked();
}

bool H264Decoder::isOpen() const {
    QMutexLocker lock(&mutex_);
    return context_ != nullptr;
}

bool H264Decoder::waitingForKeyFrame() const {
    QMutexLocker lock(&mutex_);
    return waitKey_;
}

int H264Decoder::reopenCount() const {
    QMutexLocker lock(&mutex_);
    return reopens_;
}

mirror::VideoFrame H264Decoder::frame() const {
    QMutexLocker lock(&mutex_);
    return frame_;
}

int H264Decoder::lengthSizeLocked() const {
    // An avcC record starts with version 1 and names the length-prefix size.
    if (config_.size() >= 7 && uint8_t(config_[0]) == 1) return (uint8_t(config_[4]) & 3) + 1;
    return 0;
}

bool H264Decoder::isKeyFrameLocked(const QByteArray& data) const {
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    const int n = int(data.size());
    if (codecId_ == AV_CODEC_ID_VP9) return vp9IsKeyFrame(p, n);
    const int lengthSize = lengthSizeLocked();
    return lengthSize ? prefixedHasResumePoint(p, n, lengthSize) : annexBHasResumePoint(p, n);
}

bool H264Decoder::fitsLocked(const QByteArray& data) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    const int n = int(data.size());
    const picture::Verdict v = codecId_ == AV_CODEC_ID_VP9
                                   ? picture::checkVp9(limit_, p, n)
                                   : picture::checkH264(limit_, p, n, lengthSizeLocked());
    if (v.ok) return true;
    refuseLocked(v);
    return false;
}

void H264Decoder::refuseLocked(const picture::Verdict& v) {
    ++refused_;
    // What follows depends on the refused headers: nothing until a key frame that fits.
    waitKey_ = true;
    if (refusing_) return;  // one line per refused run, not one per packet
    refusing_ = true;
    if (v.width == 0)
        TAVORA_LOG("video refused: a picture header that cannot be read");
    else
        TAVORA_LOG("video refused: picture %lldx%lld is larger than %dx%d",
                   static_cast<long long>(v.width), static_cast<long long>(v.height),
                   limit_.longSide, limit_.shortSide);
}

int H264Decoder::refusedCount() const {
    QMutexLocker lock(&mutex_);
    return refused_;
}

void H264Decoder::failureLocked() {
    // The count starts again with each intact picture, so two failures, a good picture and another
    // failure leave it at 1.
    if (++failures_ < kMaxFailures) return;
    // The reference pictures are unusable now; start over from the configuration and
    // show nothing until a point the picture can be rebuilt from: an IDR picture, or,
    // for senders that never send another one, a recovery point or an I slice (the
    // codec itself holds pictures back until they are whole again).
    TAVORA_LOG("decoder failed %d times, waiting for a key frame", failures_);
    failures_ = 0;
    waitKey_ = true;
    ++reopens_;
    // If this fails, context_ stays null and decode() refuses packets until a later open succeeds.
    openLocked();
}

bool H264Decoder::decode(const mirror::Packet& packet) {
    QMutexLocker lock(&mutex_);
    if (!context_ || packet.data.isEmpty()) return false;
    // Before the codec sees a header: it would size its tables and pictures by it.
    if (!fitsLocked(packet.data)) return false;
    if (waitKey_) {
        if (!isKeyFrameLocked(packet.data)) return false;
        waitKey_ = false;
    }
    AVPacket* pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, int(packet.data.size())) < 0) {
        av_packet_free(&pkt);
        return false;
    }
    std::memcpy(pkt->data, packet.data.constData(), size_t(packet.data.size()));
    pkt->pts = packet.sequence >= 0 ? packet.sequence : AV_NOPTS_VALUE;
    int rc = avcodec_send_packet(context_, pkt);
    av_packet_free(&pkt);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        failureLocked();
        return false;
    }
    bool got = false;
    for (;;) {
        AVFrame* f = av_frame_alloc();
        if (!f) break;
        rc = avcodec_receive_frame(context_, f);
        if (rc < 0) {
            av_frame_free(&f);
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) failureLocked();
            break;
        }
        if (f->decode_error_flags || (f->flags & AV_FRAME_FLAG_CORRUPT)) {
            av_frame_free(&f);
            failureLocked();
            if (!context_ || waitKey_) break;
            continue;
        }
        failures_ = 0;
        refusing_ = false;
        frame_ = mirror::VideoFrame::adopt(f);
        got = true;
    }
    return got;
}
