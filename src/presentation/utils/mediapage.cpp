/*
 * Carries playback commands from callers in other threads to an MpvPlayer in the GUI thread and
 * feeds the player's signals back to the control bar. The position and duration getters do not
 * touch the player: they read atomics that updateSlider fills. setUpPlayer must run before the
 * first command, since commands and slots use player and bar directly. Invalid media leads to
 * finish with the page type, and so does the end of media unless it is judged a song request.
 */
#include "presentation/utils/mediapage.h"

#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include "app/config.h"
#include "presentation/utils/fetchpolicy.h"
#include "presentation/utils/mediatext.h"
#include "presentation/videoplayer/mediabottombar.h"

MediaPage::MediaPage(QWidget* parent, int type, const char* name)
    : QWidget(parent), pageType(type), pageName(name) {
    // A page never sets a minimum for its window: the grid may make cells small.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

MediaPage::~MediaPage() {
    // The core goes first: its render target is one of our children.
    if (player && player->isPlaying()) player->stop();
    delete player;
    player = nullptr;
}

void MediaPage::setUpPlayer(MpvVideoWidget* renderTarget, MediaBottombar* controlBar,
                            QLabel* title) {
    player = new MpvPlayer(renderTarget, this);
    bar = controlBar;
    titleLabel = title;
    // The slots are overloaded, so qOverload picks one: positionChanged passes its value on, while
    // started has updateSlider ask the player for the position.
    connect(player, &MpvPlayer::positionChanged, this, qOverload<qint64>(&MediaPage::updateSlider));
    connect(player, &MpvPlayer::started, this, qOverload<>(&MediaPage::updateSlider));
    connect(player, &MpvPlayer::notifyIntervalChanged, this, &MediaPage::updateSliderUnit);
    connect(player, &MpvPlayer::mediaStatusChanged, this, &MediaPage::onMediaStatusChanged);
    connect(player, &MpvPlayer::bufferProgressChanged, this, &MediaPage::onBufferProgress);
    connect(bar, &MediaBottombar::sliderMoved, this, qOverload<int>(&MediaPage::seekBySlider));
    connect(bar, &MediaBottombar::sliderPressed, this, qOverload<>(&MediaPage::seekBySlider));
    connect(bar, &MediaBottombar::btn_clicked, this, &MediaPage::onClickBtnPlayPause);
}

QString MediaPage::titleText() const { return titleLabel ? titleLabel->text() : QString(); }

// From another thread the caller returns before f has run, so f must capture its data by value. Qt
// drops a queued f if the page is destroyed first.
void MediaPage::inGui(std::function<void()> f) {
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void MediaPage::log(const char* what) const { TAVORA_LOG("%s %s", pageName, what); }

void MediaPage::MediaOpen(QString url) {
    if (url.isNull()) {
        TAVORA_LOG("the url is null,please check");
        return;
    }
    // What a peer names is played only as a network stream, never as a local file:
    // "http:/x" has the scheme but no host, and mpv would read it as a local path.
    const QUrl checked(url, QUrl::TolerantMode);
    // Checked in the caller's thread before anything is queued, so a refused URL leaves the
    // current playback as it is.
    if (!fetchpolicy::fetchable(checked)) {
        TAVORA_LOG("%s refuses a url that is not http(s): %s", pageName, qPrintable(url.left(200)));
        return;
    }
    inGui([this, url] { openNow(url); });
}

void MediaPage::MediaStop() {
    inGui([this] {
        if (player->isPlaying()) player->stop();
        afterCommand();
    });
}

void MediaPage::MediaPause() {
    inGui([this] {
        if (player->isPlaying() && !player->isPaused()) {
            player->pause(true);
            bar->emitUpdateUIPlay(true);
        }
        afterCommand();
    });
}

void MediaPage::MediaResume() {
    inGui([this] {
        // isPlaying is taken to hold for a paused medium too, so MediaPause and MediaResume differ
        // only in the isPaused test. A repeated command changes neither player nor bar, but
        // afterCommand still runs.
        if (player->isPlaying() && player->isPaused()) {
            player->pause(false);
            bar->emitUpdateUIPlay(false);
        }
        afterCommand();
    });
}

void MediaPage::MediaSeekTo(qint64 post) {
    inGui([this, post] {
        if (player->isPlaying()) player->seek(post);
        afterCommand();
    });
}

// Volume is not handled here: the value is dropped and the getter answers 0.
void MediaPage::MediaSetVol(int) {}
int MediaPage::MediaGetCurVol() { return 0; }

// A negative position is returned once and stored back as 0, so the next call answers 0 unless the
// slider was updated in between.
int MediaPage::MediaGetPosition() {
    const qint64 value = lastPosition.load();
    if (value < 0) lastPosition.store(0);
    return int(value);
}

int MediaPage::MediaGetDuration() { return int(lastDuration.load()); }

void MediaPage::EnterBackground() {
    TAVORA_LOG("%s enterbackground", pageName);
    if (player->isPlaying()) player->stop();
}

void MediaPage::EnterForeground() {}

void MediaPage::updateSlider(qint64 value) {
    bar->setPosition(value, player->mediaStartPosition(), player->mediaStopPosition());
    bar->setTimeText(mediatext::timeText(value, player->duration()));
    // Kept for the getters, which may run in another thread, and for the end-of-media decision,
    // which judges by the last update instead of asking a player that has already ended.
    lastPosition.store(value);
    lastDuration.store(player->duration());
}

void MediaPage::updateSlider() { updateSlider(player->position()); }

void MediaPage::updateSliderUnit() { updateSlider(); }

void MediaPage::logStatus(MpvPlayer::MediaStatus, const QString& text) {
    TAVORA_LOG("status changed %s", qPrintable(text));
}

void MediaPage::onMediaStatusChanged() {
    const MpvPlayer::MediaStatus status = player->mediaStatus();
    QString text;
    // EndOfMedia and other states not listed leave the text empty; logStatus is still called with
    // it.
    switch (status) {
        case MpvPlayer::NoMedia:
            text = QStringLiteral("No media");
            break;
        case MpvPlayer::LoadingMedia:
            text = QStringLiteral("Loading...");
            break;
        case MpvPlayer::LoadedMedia:
            text = QStringLiteral("Loaded");
            break;
        case MpvPlayer::StalledMedia:
            text = QStringLiteral("Stalled");
            break;
        case MpvPlayer::BufferingMedia:
            text = QStringLiteral("Buffering...");
            break;
        case MpvPlayer::BufferedMedia:
            text = QStringLiteral("Buffered");
            break;
        case MpvPlayer::InvalidMedia:
            text = QStringLiteral("Invalid meida");
            break;
        default:
            break;
    }
    logStatus(status, text);
    // Runs before finish can be emitted, so the page has its new look when directly connected
    // slots react.
    statusShown(status);
    if (status == MpvPlayer::EndOfMedia) {
        // With a last position of 58000 of 60000 ms the rule gives NextRequest and finish is
        // emitted; with a last position of 0 it gives PlaySongRequest and the page stays.
        const auto kind = mediatext::endOfMediaRule(lastPosition.load(), lastDuration.load());
        TAVORA_LOG("%s", mediatext::endOfMediaLine(kind));
        if (kind != mediatext::EndOfMedia::PlaySongRequest) emit finish(pageType);
    } else if (status == MpvPlayer::InvalidMedia) {
        emit finish(pageType);
    }
}

void MediaPage::onBufferProgress(double) {}

void MediaPage::onClickBtnPlayPause() {
    if (player->isPlaying()) {
        const bool p = player->isPaused();
        // The bar gets the new paused state, the same flag that goes to pause: when paused, p is
        // true and both receive false.
        bar->emitUpdateUIPlay(!p);
        player->pause(!p);
    }
    afterCommand();
}

void MediaPage::seekBySlider(int value) {
    if (player->isPlaying()) player->seek(value);
}

// A press carries no value, so the position is read from the bar.
void MediaPage::seekBySlider() {
    TAVORA_LOG("seekblider clicked");
    if (player->isPlaying()) player->seek(bar->sliderValue());
}

void MediaPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize can arrive before setUpPlayer has set the bar.
    if (!bar) return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const float f = screen ? float(screen->geometry().height()) / 1080.0f : 1.0f;
    // The scale follows the height of the primary screen, not of the page: 2160 pixels give f = 2
    // and a bar 300 high. On a 720 pixel screen the bar stays 150 high, though scaleTo still
    // receives f = 0.67. The move then keeps it on the page's bottom edge.
    const int b = f > 1 ? int(f * 150) : 150;
    bar->scaleTo(event->size().width(), b, f);
    bar->move(0, event->size().height() - b);
}
