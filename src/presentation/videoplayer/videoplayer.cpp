/*
 * Runs the video page: the picture fills it, title and loading indicator lie on the picture, and
 * the control bar comes up for five seconds at a time. openNow() resets the page and starts the
 * player; statusShown() and onBufferProgress() then drive the indicator. show_Hide_Bar() shows or
 * hides the bar and restarts the timer that ends in hideBar().
 */
#include "presentation/videoplayer/videoplayer.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/config.h"
#include "presentation/utils/circleloadingprogressbar.h"
#include "presentation/utils/mediatext.h"
#include "presentation/utils/mpvvideowidget.h"
#include "presentation/videoplayer/mediabottombar.h"

VideoPlayer::VideoPlayer(QWidget* parent) : MediaPage(parent, 1, "VideoPlayer") {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    video = new MpvVideoWidget(this);
    layout->addWidget(video);

    // Title and indicator float over the picture.
    auto* overlay = new QVBoxLayout(video);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(100, 0, 100, 0);
    auto* title = new QLabel(QStringLiteral("hello 2016"), video);
    title->setStyleSheet(QStringLiteral("font-size: 20px;bold;font-weight: bold; color: white"));
    title->setAlignment(Qt::AlignCenter);
    // Leaves the 100 pixel margins on both sides: a parent 1920 wide gives 1720, one narrower than
    // 200 gives 0.
    if (parent) title->setFixedWidth(qMax(0, parent->width() - 200));
    title->setMinimumHeight(60);
    titleRow->addWidget(title, 0, Qt::AlignCenter);
    overlay->addLayout(titleRow);
    overlay->addStretch();
    indicator = new CircleLoadingProgressBar(video);
    overlay->addWidget(indicator, 0, Qt::AlignCenter);
    overlay->addStretch();
    overlay->addLayout(new QHBoxLayout);

    auto* controls = new MediaBottombar(this);
    setUpPlayer(video, controls, title);

    hideTimer.setInterval(5000);
    connect(&hideTimer, &QTimer::timeout, this, &VideoPlayer::hideBar);
    connect(this, &VideoPlayer::signalshow_Hide_Bar, this, &VideoPlayer::show_Hide_Bar);
    connect(video, &MpvVideoWidget::firstFramePainted, this,
            [] { TAVORA_LOG("VideoPlayer first frame painted"); });
}

void VideoPlayer::openNow(const QString& url) {
    lastPosition.store(0);
    lastDuration.store(0);
    updateSlider(0);
    titleLabel->setText(mediatext::decodedFileName(url));
    // isPlaying() is also true while a URL is being probed, so this drops an unfinished probe as
    // well.
    if (player->isPlaying()) player->stop();
    TAVORA_LOG("play url is %s", qPrintable(url));
    player->play(url);
    emit signalshow_Hide_Bar(true);
}

void VideoPlayer::afterCommand() { emit signalshow_Hide_Bar(true); }

void VideoPlayer::statusShown(MpvPlayer::MediaStatus status) {
    // The player goes to BufferingMedia right after LoadingMedia, so the indicator is up from the
    // start of a file.
    if (status == MpvPlayer::BufferingMedia) indicator->show();
    if (status == MpvPlayer::BufferedMedia) indicator->hide();
    // The counters are never reset, so they cover all files since the widget was made.
    if (status == MpvPlayer::EndOfMedia)
        TAVORA_LOG("VideoPlayer frames rendered %llu painted %llu replaced %llu",
                   static_cast<unsigned long long>(video->framesRendered()),
                   static_cast<unsigned long long>(video->framesPainted()),
                   static_cast<unsigned long long>(video->framesReplaced()));
}

void VideoPlayer::onBufferProgress(double percent) {
    const QString speed = mediatext::speedText(int(player->bufferSpeed()));
    // percent is treated as a fraction: 0.25 is shown as "(25%)".
    indicator->setText(tr("str_loading") + speed + QStringLiteral("(%1%)").arg(int(percent * 100)));
}

void VideoPlayer::show_Hide_Bar(bool show) {
    // Stopping first gives the bar a full five seconds after the latest request.
    hideTimer.stop();
    if (show) {
        bar->setVisible(true);
        bar->raise();
        hideTimer.start(5000);
    } else {
        bar->hide();
    }
}

void VideoPlayer::hideBar() {
    hideTimer.stop();
    // A bar held down when the timer fires stays for another five seconds, until a later round
    // finds it released.
    if (bar->isPressing)
        hideTimer.start(5000);
    else
        show_Hide_Bar(false);
}

void VideoPlayer::mouseReleaseEvent(QMouseEvent* event) {
    // The bottom band belongs to the bar itself.
    if (event->position().y() < height() - 150) show_Hide_Bar(!bar->isVisible());
    QWidget::mouseReleaseEvent(event);
}
