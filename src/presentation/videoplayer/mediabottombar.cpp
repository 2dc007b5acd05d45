/*
 * Builds the control bar and passes its input on as signals; it plays nothing itself. Clicks and
 * slider moves go out through small slots, while the owner sets position, time text and play state
 * from outside. isPressing is true while the button or the slider handle is held down, which tells
 * the owner that the bar is in use.
 */
#include "presentation/videoplayer/mediabottombar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

MediaBottombar::MediaBottombar(QWidget* parent) : QWidget(parent) {
    resize(1920, 150);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("widget_bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The selector names the object, so the image stays off the child widgets; it stops matching
    // if the object name above changes.
    bar->setStyleSheet(
        QStringLiteral("QWidget #widget_bar{\n\tborder-image:url(:/res/button.png)\n}"));
    outer->addWidget(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    buttonArea = new QWidget(bar);
    buttonArea->setObjectName(QStringLiteral("widget_btn"));
    buttonArea->setMinimumSize(217, 150);
    auto* buttonRow = new QHBoxLayout(buttonArea);
    playPause = new QPushButton(buttonArea);
    playPause->setObjectName(QStringLiteral("m_btnPlayPause"));
    playPause->setFixedSize(64, 64);
    playPause->setStyleSheet(QStringLiteral("border-image:url(:/res/media_pause.png);"));
    playPause->setToolTip(tr("str_play"));
    buttonRow->addWidget(playPause, 0, Qt::AlignCenter);
    row->addWidget(buttonArea);

    slider = new QSlider(Qt::Horizontal, bar);
    slider->setObjectName(QStringLiteral("m_slider"));
    // The other two columns have no stretch, so the slider takes the spare width: 1920 - 217 - 103
    // = 1600 at the design size.
    row->addWidget(slider, 1600);

    timeArea = new QWidget(bar);
    timeArea->setObjectName(QStringLiteral("widget_time"));
    timeArea->setMinimumSize(103, 150);
    auto* timeRow = new QHBoxLayout(timeArea);
    timeRow->setContentsMargins(0, 0, 0, 0);
    time = new QLabel(QStringLiteral("00:00/00:00"), timeArea);
    time->setObjectName(QStringLiteral("m_labelTime"));
    time->setAlignment(Qt::AlignCenter);
    time->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: white"));
    timeRow->addWidget(time);
    row->addWidget(timeArea);

    connect(playPause, &QPushButton::clicked, this, &MediaBottombar::on_m_btnPlayPause_clicked);
    connect(playPause, &QPushButton::pressed, this, &MediaBottombar::setIsPressingTrue);
    // Qt emits released before clicked, so isPressing is false again when btn_clicked goes out.
    connect(playPause, &QPushButton::released, this, &MediaBottombar::setIsPressingFalse);
    // Qt emits sliderMoved only while the handle is held down, so setPosition() between drags does
    // not come back as a move.
    connect(slider, &QSlider::sliderMoved, this, &MediaBottombar::dealSliderMove);
    // Slots run in the order of connection: listeners of sliderPressed are called before
    // isPressing becomes true.
    connect(slider, &QSlider::sliderPressed, this, &MediaBottombar::dealSliderPress);
    connect(slider, &QSlider::sliderPressed, this, &MediaBottombar::setIsPressingTrue);
    connect(slider, &QSlider::sliderReleased, this, &MediaBottombar::setIsPressingFalse);
    connect(this, &MediaBottombar::signalUpdateUIPlay, this, &MediaBottombar::updateUIPlayEvent);
}

void MediaBottombar::setPosition(qint64 value, qint64 minimum, qint64 maximum) {
    // The slider counts milliseconds in an int: about 24 days is enough.
    slider->setValue(int(value));
    slider->setMinimum(int(minimum));
    slider->setMaximum(int(maximum));
}

void MediaBottombar::setTimeText(const QString& text) { time->setText(text); }
QString MediaBottombar::timeText() const { return time->text(); }
int MediaBottombar::sliderValue() const { return slider->value(); }

// Sizes are cut to whole pixels: a factor of 0.5 gives a button area of 108 x 75, a time area of
// 51 x 75 and a font of 8 px. The button keeps its fixed 64 x 64.
void MediaBottombar::scaleTo(int width, int height, float factor) {
    resize(width, height);
    buttonArea->setFixedSize(int(217 * factor), int(150 * factor));
    timeArea->setFixedSize(int(103 * factor), int(150 * factor));
    // The label's style sheet decides its font, so the scaled size goes there.
    time->setStyleSheet(
        QStringLiteral("font-size: %1px; font-weight: normal; color: white").arg(int(16 * factor)));
}

void MediaBottombar::on_m_btnPlayPause_clicked() { emit btn_clicked(); }
void MediaBottombar::dealSliderMove(int value) { emit sliderMoved(value); }
void MediaBottombar::dealSliderPress() { emit sliderPressed(); }
void MediaBottombar::setIsPressingTrue() { isPressing = true; }
void MediaBottombar::setIsPressingFalse() { isPressing = false; }

void MediaBottombar::updateUIPlayEvent(bool paused) {
    // The icon shows what a click will do: play while paused, pause while playing.
    playPause->setStyleSheet(paused ? QStringLiteral("border-image:url(:/res/media_play.png);")
                                    : QStringLiteral("border-image:url(:/res/media_pause.png);"));
}
