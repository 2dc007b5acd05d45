#pragma once
// What the video and the audio page share: the remote playback interface (commands
// carried into the GUI thread, getters answered from the last slider update), the
// slider and time text, the media-status rules with the end-of-media decision, and
// the control bar's scaling. The pages add their own look.
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>

#include "presentation/iframeevent.h"
#include "presentation/iplaycontrl.h"
#include "presentation/utils/mpvplayer.h"

class MediaBottombar;
class MpvVideoWidget;

class MediaPage : public QWidget, public IPlayContrl, public IFrameEvent {
    Q_OBJECT
public:
    // type: the page type carried by finish (1 video, 0 audio).
    MediaPage(QWidget* parent, int type, const char* name);
    ~MediaPage() override;

    void MediaOpen(QString url) override;
    void MediaStop() override;
    void MediaPause() override;
    void MediaResume() override;
    void MediaSeekTo(qint64 post) override;
    void MediaSetVol(int value) override;
    int MediaGetCurVol() override;
    int MediaGetPosition() override;
    int MediaGetDuration() override;
    void EnterBackground() override;
    void EnterForeground() override;

    // Inspection (GUI thread).
    MpvPlayer* mediaPlayer() const { return player; }
    MediaBottombar* bottomBar() const { return bar; }
    QString titleText() const;

signals:
    void finish(int type);

public slots:
    void seekBySlider(int value);
    void seekBySlider();
    void updateSlider(qint64 value);
    void updateSlider();
    void updateSliderUnit();
    void onMediaStatusChanged();
    virtual void onBufferProgress(double percent);
    void onClickBtnPlayPause();

protected:
    // Called by the page's constructor once its widgets exist.
    void setUpPlayer(MpvVideoWidget* renderTarget, MediaBottombar* controlBar, class QLabel* title);
    void resizeEvent(QResizeEvent* event) override;
    // Page-specific parts of the algorithms (GUI thread).
    virtual void openNow(const QString& url) = 0;
    virtual void afterCommand() {}
    virtual void statusShown(MpvPlayer::MediaStatus) {}
    virtual void logStatus(MpvPlayer::MediaStatus status, const QString& text);
    // Runs f in the GUI thread: at once when already there, else queued.
    void inGui(std::function<void()> f);
    void log(const char* what) const;

    MpvPlayer* player = nullptr;
    MediaBottombar* bar = nullptr;
    QLabel* titleLabel = nullptr;
    std::atomic<qint64> lastPosition{0};
    std::atomic<qint64> lastDuration{0};
    const int pageType;
    const char* const pageName;
};
