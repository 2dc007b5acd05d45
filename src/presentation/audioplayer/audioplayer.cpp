/*
 * Builds the music page from two stacked layers with a control bar above them, and restarts
 * playback for each new address. The constructor passes the bar and the title label to the base
 * page through setUpPlayer; openNow then works on the inherited player and title label, so it
 * relies on that set-up having run.
 */
#include "presentation/audioplayer/audioplayer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>

#include "app/config.h"
#include "presentation/utils/mediatext.h"
#include "presentation/videoplayer/mediabottombar.h"

AudioPlayer::AudioPlayer(QWidget* parent) : MediaPage(parent, 0, "AudioPlayer") {
    auto* stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("bg_lable"));
    background->setAttribute(Qt::WA_StyledBackground);
    background->setStyleSheet(
        QStringLiteral("QWidget #bg_lable{border-image:url(:/res/background.jpg);}"));

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(100, 0, 100, 0);
    auto* title = new QLabel(QStringLiteral("hello 2016"), content);
    title->setStyleSheet(QStringLiteral("font-size: 20px;bold;font-weight: bold; color: white"));
    title->setAlignment(Qt::AlignCenter);
    // The width is taken once, from the parent's size at construction, less the row's two margins
    // of 100: a parent 800 wide gives 600, and one narrower than 200 gives 0 instead of a negative
    // width.
    if (parent) title->setFixedWidth(qMax(0, parent->width() - 200));
    title->setMinimumHeight(60);
    titleRow->addWidget(title, 0, Qt::AlignCenter);
    column->addLayout(titleRow);
    column->addStretch();
    albumPicture = QPixmap(QStringLiteral(":/res/defaultmusicAblum.png"));
    album = new QLabel(content);
    album->setStyleSheet(QStringLiteral("border: none;"));
    album->setPixmap(albumPicture);
    auto* albumRow = new QHBoxLayout;
    albumRow->addWidget(album, 0, Qt::AlignCenter);
    column->addLayout(albumRow);
    column->addStretch();
    // The stack shows every page at once; the content lies over the background.
    stack->addWidget(content);
    stack->addWidget(background);
    content->raise();

    auto* controls = new MediaBottombar(this);
    setUpPlayer(nullptr, controls, title);
    // The bar is outside the stack, so its place above the content depends on stacking order
    // alone.
    controls->raise();
}

void AudioPlayer::openNow(const QString& next) {
    url = next;
    // The previous track's position and duration are cleared before the new one starts.
    lastPosition.store(0);
    lastDuration.store(0);
    if (player->isPlaying()) player->stop();
    TAVORA_LOG("play url is %s", qPrintable(next));
    player->play(next);
    titleLabel->setText(mediatext::decodedFileName(next));
    album->setPixmap(albumPicture);
}

void AudioPlayer::logStatus(MpvPlayer::MediaStatus status, const QString&) {
    TAVORA_LOG("status changed -----------------%d", int(status));
}
