#pragma once
// URL playback of one page on libmpv: play, pause, resume, stop, seek, position,
// duration, media status and buffer progress/speed as signals. The mpv core is
// created on the first play and is told never to open a window of its own: video
// reaches the page only through a render target (MpvVideoWidget), audio goes to the
// sound server. Lives in the GUI thread; mpv's events are drained there.
#include <QObject>
#include <QString>
#include <atomic>

struct mpv_handle;
class MpvVideoWidget;
class UrlProbe;

class MpvPlayer : public QObject {
    Q_OBJECT
public:
    // The statuses the pages react to.
    enum MediaStatus {
        UnknownMediaStatus,
        NoMedia,
        LoadingMedia,
        LoadedMedia,
        StalledMedia,
        BufferingMedia,
        BufferedMedia,
        EndOfMedia,
        InvalidMedia
    };
    Q_ENUM(MediaStatus)

    // Without a render target the player plays sound only (no video is decoded).
    explicit MpvPlayer(MpvVideoWidget* renderTarget, QObject* parent = nullptr);
    ~MpvPlayer() override;

    // Plays an http(s) URL once its redirects have been checked (UrlProbe); anything
    // else, or a URL that leads off its host, ends as invalid media.
    void play(const QString& url);
    void stop();
    void pause(bool paused);
    void seek(qint64 ms);

    // A file is loading or loaded (paused counts as playing).
    bool isPlaying() const { return playing || probing; }
    bool isPaused() const { return paused; }
    qint64 position() const { return positionMs; }
    qint64 duration() const { return durationMs; }
    qint64 mediaStartPosition() const { return 0; }
    qint64 mediaStopPosition() const { return durationMs; }
    double bufferSpeed() const { return cacheSpeed; }
    MediaStatus mediaStatus() const { return status; }

signals:
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void started();
    void notifyIntervalChanged();
    void mediaStatusChanged(MpvPlayer::MediaStatus status);
    void bufferProgressChanged(qreal fraction);
    void pausedChanged(bool paused);
    // What is playing, as far as mpv knows it: the codec's short name and the picture's
    // size (0 x 0 for sound).
    void mediaFormatChanged(const QString& codec, int width, int height);

private slots:
    void drainEvents();

private:
    bool ensureCore();
    void load(const QUrl& url);
    void refuse(const QString& url, const QString& why);
    void handleEvent(const struct mpv_event& event);
    void handleProperty(const struct mpv_event_property& property);
    void setStatus(MediaStatus next);
    void emitFormat();

    mpv_handle* mpv = nullptr;
    MpvVideoWidget* target;
    std::atomic<bool> wakeupPending{false};
    // GUI thread only.
    bool playing = false;
    bool paused = false;
    bool acceptPositions = false;  // off between stop/replace and the next file
    QString videoFormat, audioFormat;
    int videoWidth = 0, videoHeight = 0;
    quint64 currentEntry = 0;  // playlist id of the file we asked for
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    double cacheSpeed = 0;
    MediaStatus status = NoMedia;
    UrlProbe* probe;
    bool probing = false;  // the URL's redirects are being checked
    QString probedUrl;
};
