#pragma once
// The video page: the picture full size, the title and a loading indicator over it,
// and a control bar that hides itself after 5 s unless it is being pressed.
#include <QTimer>

#include "presentation/utils/mediapage.h"

class CircleLoadingProgressBar;

class VideoPlayer : public MediaPage {
    Q_OBJECT
public:
    explicit VideoPlayer(QWidget* parent);

    // Inspection (GUI thread).
    MpvVideoWidget* videoWidget() const { return video; }
    CircleLoadingProgressBar* loadingIndicator() const { return indicator; }

signals:
    void signalshow_Hide_Bar(bool show);

public slots:
    void onBufferProgress(double percent) override;
    void show_Hide_Bar(bool show);
    void hideBar();

protected:
    void openNow(const QString& url) override;
    void afterCommand() override;
    void statusShown(MpvPlayer::MediaStatus status) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MpvVideoWidget* video;
    CircleLoadingProgressBar* indicator;
    QTimer hideTimer;
};
