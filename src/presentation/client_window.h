#pragma once
// The on-screen presence of one sender: a stack of pages (image, video, audio,
// mirror) of which at most one shows. Network threads reach the pages only through
// the operations below; page switches are carried into the GUI thread and end with
// the window manager re-arranging the screen.
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>

#include "presentation/imirrorcontrol.h"
#include "presentation/mirrorconnectioninfo.h"

class QStackedLayout;
class QTcpSocket;
class IFrameEvent;
class IPlayContrl;
class imagePlayer;
class VideoPlayer;
class AudioPlayer;
namespace stats {
class StatsOverlay;
class StreamStats;
}  // namespace stats

class client_window : public QWidget {
    Q_OBJECT
public:
    // Page types, the argument of changeToWidget/updateUI/hideWidget.
    enum PageType { Audio = 0, Video = 1, Image = 2, File = 3, Mirror = 4, Nothing = 6 };

    explicit client_window(const QString& ip, QWidget* parent = nullptr);

    QString address() const { return ip; }
    // The recorded page type (any thread).
    int currentPageType() const;
    int pageTypeQuiet() const { return pageType.load(); }
    imagePlayer* imagePage() const { return image; }
    VideoPlayer* videoPlayer() const { return video; }
    AudioPlayer* audioPlayer() const { return audio; }
    stats::StatsOverlay* statsOverlay() const { return overlay; }

    // Page switch from a non-GUI thread; returns after the GUI thread has switched.
    void changeToWidget(int type);
    // GUI thread: the switch itself, without touching the recorded page type.
    void showPage(int type);

    // Forwarding operations (any thread).
    void openMedia(const QString& mime, const QString& url);
    void openImage(const QString& url);
    void openFile(const QString& url);
    void saveFile(const QString& url);
    void reportCopyProgress(QTcpSocket* socket);
    void mediaStop();
    void mediaPause();
    void mediaResume();
    void mediaSeekTo(qint64 position);
    qint64 mediaPosition();
    qint64 mediaDuration();
    void imageSetData(const QByteArray& data, int rotation);
    void imageClose();
    void imageRotate(int degrees);
    void imageZoom(double a, double b, double c);
    void imageMove(double a, double b, double c);
    void imageReport(QTcpSocket* socket);
    void hidePushedImage();
    void showMirror();
    void hideMirror();
    void mirrorOpen(const char* data, int length);
    void mirrorClose();
    void mirrorPushPacket(Packet packet);
    void mirrorKeepAlive();
    void mirrorOpenCodec(int codecId);
    bool mirrorTryPushPacket(Packet packet, int64_t captureUs = 0);
    int mirrorDecoderRestarts();
    qint64 mirrorPicturesDecoded();
    qint64 mirrorPicturesShown();
    void setBackChannel(QTcpSocket* socket);
    void setConnectionInfo(const MirrorConnectionInfo& info);
    // Any thread: who mirrors here, and a small JPEG of the mirror or image page's
    // recent picture (empty when it has none).
    MirrorConnectionInfo connectionInfoCopy() const;
    QByteArray thumbnail() const;

public slots:
    void updateUI(int type);
    void hideWidget(int type);
    void mirrorTimeOut();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    IPlayContrl* mediaPlayer() const;

    QStackedLayout* stack;
    // Pages, all owned by the window (GUI thread).
    imagePlayer* image;
    VideoPlayer* video;
    AudioPlayer* audio;
    QWidget* videoPage;
    QWidget* audioPage;
    QWidget* mirrorPage;
    IPlayContrl* videoControl = nullptr;
    IPlayContrl* audioControl = nullptr;
    IMirrorControl* mirrorControl = nullptr;
    IFrameEvent* videoFrame = nullptr;
    IFrameEvent* audioFrame = nullptr;
    IFrameEvent* mirrorFrame = nullptr;
    // Kept here while no mirror page can take them (guarded by infoLock).
    mutable QMutex infoLock;
    QPointer<QTcpSocket> backChannel;
    MirrorConnectionInfo connectionInfo;

    // The figures of this window (kept in the registry under `ip`) and their plate.
    std::shared_ptr<stats::StreamStats> figures;
    stats::StatsOverlay* overlay = nullptr;

    std::atomic<int> pageType{Nothing};
    const QString ip;
};
