#pragma once
// The control bar of the media pages: play/pause button, position slider and time
// text on a dark band. Designed at 1920 x 150 and scaled with the screen.
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

class MediaBottombar : public QWidget {
    Q_OBJECT
public:
    explicit MediaBottombar(QWidget* parent = nullptr);

    void setPosition(qint64 value, qint64 minimum, qint64 maximum);
    void setTimeText(const QString& text);
    QString timeText() const;
    int sliderValue() const;
    void scaleTo(int width, int height, float factor);
    // Emits signalUpdateUIPlay(paused).
    void emitUpdateUIPlay(bool paused) { emit signalUpdateUIPlay(paused); }

    bool isPressing = false;

signals:
    void btn_clicked();
    void sliderMoved(int value);
    void sliderPressed();
    void signalUpdateUIPlay(bool paused);

public slots:
    void on_m_btnPlayPause_clicked();
    void dealSliderMove(int value);
    void dealSliderPress();
    void setIsPressingTrue();
    void setIsPressingFalse();
    void updateUIPlayEvent(bool paused);

private:
    QWidget* bar;
    QWidget* buttonArea;
    QWidget* timeArea;
    QPushButton* playPause;
    QSlider* slider;
    QLabel* time;
};
