/*
 * Runs one browser share over a WebSocket: an accepted hello opens a window on the target, and
 * binary messages then feed it pictures and sound. One timer ends a silent connection, another
 * follows whether pictures reach the screen. When the decoder falls behind or starts over, video
 * is dropped until a key frame arrives, and the page is asked for one. A closed socket, a timeout
 * and a stop by the receiver all meet in end(), which logs the totals, closes the window if the
 * share still holds it and emits finished for the owner.
 */
#include "browsershare/sharesession.h"

#include <QDateTime>
#include <QWebSocket>
#include <algorithm>

#include "app/config.h"
#include "app/settings.h"
#include "browsershare/shareaudio.h"
#include "browsershare/sharetarget.h"
#include "control/passwordattempts.h"
#include "stats/statsregistry.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

ShareSession::ShareSession(QWebSocket* socket, QString ip, QString key, IShareTarget* target,
                           PasswordAttempts* attempts, QObject* parent)
    : QObject(parent),
      socket_(socket),
      ip_(std::move(ip)),
      key_(std::move(key)),
      target_(target),
      attempts_(attempts) {
    socket_->setParent(this);
    connect(socket_, &QWebSocket::textMessageReceived, this, &ShareSession::onText);
    connect(socket_, &QWebSocket::binaryMessageReceived, this, &ShareSession::onBinary);
    connect(socket_, &QWebSocket::disconnected, this, [this] { end("closed by the page"); });
    idle_.setSingleShot(true);
    // One timer serves two deadlines: first for the hello, then for silence during the share.
    // end() runs before abort() so that the log names the timeout; the disconnected signal that
    // follows finds the session already ended.
    connect(&idle_, &QTimer::timeout, this, [this] {
        end(sharing_ ? "idle" : "no hello");
        socket_->abort();
    });
    idle_.start(kHelloTimeoutMs);
    clock_.start();
    watchTimer_.setInterval(kWatchMs);
    connect(&watchTimer_, &QTimer::timeout, this, &ShareSession::watchPicture);
}

ShareSession::~ShareSession() = default;

void ShareSession::onText(const QString& text) {
    if (ended_) return;
    const share::TextMessage m = share::parseText(text);
    switch (m.type) {
        case share::TextType::Hello:
            if (sharing_) break;  // one share per connection
            onHello(m.hello);
            return;
        // Tests a password without opening a share: the page gets an answer and the connection
        // closes.
        case share::TextType::Check:
            if (sharing_) break;
            if (passwordAccepted(m.hello.password)) {
                socket_->sendTextMessage(share::checkedText());
                socket_->close();
            }
            return;
        case share::TextType::Ping:
            if (!sharing_) break;
            // A ping counts as life, so a share whose picture stands still and sends no video is
            // not ended as idle.
            idle_.start(kIdleTimeoutMs);
            target_->keepAlive(key_);
            tellStanding();
            return;
        case share::TextType::Invalid:
            break;
    }
    dropMessage();
}

void ShareSession::dropMessage() {
    // A page may send junk as fast as it likes: a count, not a line per message.
    if (const qint64 n = bad_.add())
        TAVORA_LOG("share %s: %lld bad or unexpected messages dropped so far", qPrintable(key_),
                   (long long)n);
}

// On false the page has been answered and the socket is closing, so callers just return. With no
// stored password every attempt passes, without touching the failure count.
bool ShareSession::passwordAccepted(const QString& password) {
    const QString stored = settings::devicePassword();
    if (stored.isEmpty()) return true;
    // The same gate and lock-out as the control protocol's password check, counted
    // per address together with it.
    QString expected = stored;
    // A stored "abc-def" is compared as "abcdef".
    expected.remove(QLatin1Char('-'));
    if (const qint64 lockedMs = attempts_->lockedForMs(ip_); lockedMs > 0) {
        TAVORA_LOG("share %s: password check refused while locked out", qPrintable(key_));
        // Rounded up to whole seconds, so 1 ms left is told as 1 and 1500 ms as 2, not as a wait
        // that ends too early.
        socket_->sendTextMessage(share::passwordText((lockedMs + 999) / 1000));
        socket_->close();
        return false;
    }
    if (!control::sameSecret(expected, password)) {
        const qint64 lockout = attempts_->recordFailure(ip_);
        if (lockout)
            TAVORA_LOG("share: %d failed checks from %s, its checks are refused for %lld s",
                       PasswordAttempts::kFailuresBeforeLockout, qPrintable(ip_),
                       (long long)(lockout / 1000));
        TAVORA_LOG("share %s: wrong password", qPrintable(key_));
        // Before the lock-out begins lockout is 0, and (0 + 999) / 1000 gives 0 seconds to wait.
        socket_->sendTextMessage(share::passwordText((lockout + 999) / 1000));
        socket_->close();
        return false;
    }
    attempts_->recordSuccess(ip_);
    return true;
}

void ShareSession::onHello(const share::Hello& hello) {
    // Checked before the password, so a held address does not use up password attempts.
    if (target_->held(ip_)) {
        // Stopped by the moderator a short while ago: not again until the hold ends.
        TAVORA_LOG("share %s: refused, held by the moderator", qPrintable(key_));
        socket_->sendTextMessage(share::heldText());
        socket_->close();
        return;
    }
    if (!passwordAccepted(hello.password)) return;
    sharing_ = true;
    codec_ = hello.codec;
    const QString name = hello.name.isEmpty() ? ip_ : hello.name;
    TAVORA_LOG("share %s: \"%s\" shares with %s", qPrintable(key_), qPrintable(name),
               hello.codec == share::Codec::Vp9 ? "VP9" : "H.264");
    target_->open(key_, ip_, name,
                  hello.codec == share::Codec::Vp9 ? AV_CODEC_ID_VP9 : AV_CODEC_ID_H264);
    // Read after open(), so that onBinary() reacts to restarts that come later.
    restarts_ = target_->decoderRestarts(key_);
    socket_->sendTextMessage(share::welcomeText(settings::deviceName()));
    idle_.start(kIdleTimeoutMs);
    // The window of this key may have counts from before, so the watch starts from the present
    // ones.
    watch_.start(clock_.elapsed(), target_->picturesDecoded(key_), target_->picturesShown(key_));
    watchTimer_.start();
    tellStanding();
}

void ShareSession::watchPicture() {
    if (!sharing_) return;
    const qint64 now = clock_.elapsed();
    const int actions =
        watch_.update(now, target_->picturesDecoded(key_), target_->picturesShown(key_));
    if (actions & share::PictureWatch::AskKeyFrame) requestKeyFrame();
    if (actions & share::PictureWatch::Shown) {
        TAVORA_LOG("share %s: picture on screen %lld ms after the start", qPrintable(key_),
                   (long long)(now - watch_.startedMs()));
        socket_->sendTextMessage(share::shownText());
    }
    if (actions & share::PictureWatch::Late) {
        TAVORA_LOG(
            "share %s: no picture on screen %lld s after the start (%lld chunks, %lld "
            "dropped)",
            qPrintable(key_), (long long)((now - watch_.startedMs()) / 1000), (long long)chunks_,
            (long long)dropped_);
        socket_->sendTextMessage(share::noPictureText());
    }
    // Stops once a picture was shown. After Late the watch goes on, so a picture that comes after
    // all is still reported.
    if (!watch_.watching()) watchTimer_.stop();
}

void ShareSession::tellStanding() {
    const QString now = target_->standing(key_);
    // Called on each ping, but the page hears of changes only.
    if (now == standing_) return;
    standing_ = now;
    socket_->sendTextMessage(share::standingText(now));
}

void ShareSession::onBinary(const QByteArray& message) {
    if (ended_) return;
    const std::optional<share::Chunk> chunk = share::parseChunk(message);
    if (!sharing_ || !chunk) {
        dropMessage();
        return;
    }
    idle_.start(kIdleTimeoutMs);
    if (chunk->kind == share::Kind::Audio) {
        onAudio(*chunk);
        return;
    }
    // Video in another codec than the hello announced is skipped without being counted, though it
    // has already restarted the idle timer.
    if (chunk->codec != codec_) return;
    ++chunks_;
    // Both sides are in microseconds: arrival at 2000 ms is 2000000, and a capture time of 1950000
    // gives a delay of 50000, or 50 ms.
    const int64_t delay = QDateTime::currentMSecsSinceEpoch() * 1000 - int64_t(chunk->captureUs);
    // The cap bounds the memory of a long share; its percentiles then describe the first 100000
    // chunks.
    if (delays_.size() < 100000) delays_.push_back(delay);
    const int restarts = target_->decoderRestarts(key_);
    // A decoder that started over has no reference pictures, so chunks that build on earlier ones
    // are useless to it until a key frame.
    if (restarts != restarts_) {
        restarts_ = restarts;
        waitKey_ = true;
        // The picture must reach the screen again.
        watch_.start(clock_.elapsed(), target_->picturesDecoded(key_),
                     target_->picturesShown(key_));
        watchTimer_.start();
    }
    if (waitKey_ && !chunk->key) {
        ++dropped_;
        requestKeyFrame();
        return;
    }
    if (!target_->push(key_, chunk->payload, chunk->captureUs)) {
        // The decoder is behind: drop, and start again from a key frame.
        ++dropped_;
        // Later chunks refer to the one just lost, so they are dropped as well until a key frame
        // is taken.
        waitKey_ = true;
        requestKeyFrame();
        return;
    }
    waitKey_ = false;
    target_->keepAlive(key_);
}

void ShareSession::onAudio(const share::Chunk& chunk) {
    // The wire format lets only Opus be audio.
    if (!audio_) audio_ = std::make_unique<ShareAudio>(stats::Registry::instance().forKey(key_));
    audio_->push(chunk.payload);
}

void ShareSession::requestKeyFrame() {
    // Every dropped chunk asks again, and so does the watch; this limit keeps them from flooding
    // the page. A skipped request is made up for by the next one.
    if (lastKeyRequest_.isValid() && lastKeyRequest_.elapsed() < kKeyFrameRequestMs) return;
    lastKeyRequest_.start();
    socket_->sendTextMessage(share::keyFrameText());
}

void ShareSession::stopByReceiver() {
    if (ended_) return;
    TAVORA_LOG("share %s: stopped by the receiver", qPrintable(key_));
    socket_->sendTextMessage(target_->held(ip_) ? share::heldText() : share::stoppedText());
    // Cleared before end(), which would otherwise close the window on the target.
    sharing_ = false;  // the window already gave up its place
    end("stopped by the receiver");
    socket_->close();
}

void ShareSession::drop() {
    if (ended_) return;
    sharing_ = false;
    end("dropped by the receiver");
    socket_->close();
}

// Runs once per session: closing the socket afterwards raises disconnected, which calls it again
// and returns at once.
void ShareSession::end(const char* why) {
    if (ended_) return;
    ended_ = true;
    idle_.stop();
    watchTimer_.stop();
    TAVORA_LOG("share %s ended: %s (%lld chunks, %lld dropped, %lld bad messages)",
               qPrintable(key_), why, (long long)chunks_, (long long)dropped_,
               (long long)bad_.total());
    if (!delays_.empty()) {
        // Meaningful when page and receiver share a clock (the same machine, or NTP).
        std::sort(delays_.begin(), delays_.end());
        // With 200 delays these are entries 100 and 190 of the sorted list; with a single one both
        // are entry 0.
        TAVORA_LOG("share %s capture to arrival: p50 %.1f ms, p95 %.1f ms (%zu chunks)",
                   qPrintable(key_), delays_[delays_.size() / 2] / 1000.0,
                   delays_[delays_.size() * 95 / 100] / 1000.0, delays_.size());
    }
    if (audio_) {
        TAVORA_LOG("share %s audio: %lld packets played, %lld refused, %lld dropped",
                   qPrintable(key_), (long long)audio_->decoded(), (long long)audio_->refused(),
                   (long long)audio_->dropped());
        audio_.reset();
    }
    if (sharing_) target_->close(key_);
    sharing_ = false;
    // The listener answers by removing the session and calling deleteLater(), so the object is
    // still valid when callers go on to close the socket.
    emit finished(this);
}

// Compiled here, not in a separate generated unit: the objects of this library then
// carry their meta-object code under every generator (a program built alone links).
#include "moc_sharesession.cpp"
