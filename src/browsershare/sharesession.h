#pragma once
// One browser connection, one share: the hello with name, codec and password, then
// encoded chunks to the window of the share's key. Lives on the share thread; what
// reaches the window per chunk is a non-blocking push into the decoder's queue.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

#include "browsershare/logtally.h"
#include "browsershare/sharepicturewatch.h"
#include "browsershare/sharewire.h"

class IShareTarget;
class ShareAudio;
class PasswordAttempts;
class QWebSocket;

class ShareSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kHelloTimeoutMs = 10000;
    static constexpr int kIdleTimeoutMs = 15000;
    static constexpr int kKeyFrameRequestMs = 500;  // at most one request this often
    static constexpr int kWatchMs = 100;            // how often the picture watch looks

    // Takes the socket (parented to the session).
    ShareSession(QWebSocket* socket, QString ip, QString key, IShareTarget* target,
                 PasswordAttempts* attempts, QObject* parent = nullptr);
    ~ShareSession() override;

    QString key() const { return key_; }
    QString ip() const { return ip_; }
    // The hello was accepted and the window opened.
    bool sharing() const { return sharing_; }
    // The receiver ends the share: the page is told, then the connection closes.
    void stopByReceiver();
    // Closes without a word (the window already gave up its place).
    void drop();
    // The share's sound, once the page sent some; null before and after the share.
    const ShareAudio* audio() const { return audio_.get(); }

signals:
    void finished(ShareSession* session);

private:
    void onText(const QString& text);
    void onBinary(const QByteArray& message);
    void onHello(const share::Hello& hello);
    // The password gate: true when the share may go on, else the page was told and the
    // connection closes.
    bool passwordAccepted(const QString& password);
    void watchPicture();
    void onAudio(const share::Chunk& chunk);
    void requestKeyFrame();
    void end(const char* why);
    void dropMessage();
    void tellStanding();

    QWebSocket* socket_;  // child
    const QString ip_;
    const QString key_;
    IShareTarget* target_;
    PasswordAttempts* attempts_;
    bool sharing_ = false;
    QString standing_;  // last told to the page
    bool ended_ = false;
    share::Codec codec_ = share::Codec::H264;
    bool waitKey_ = true;  // deltas are useless until the next key frame
    int restarts_ = 0;
    QElapsedTimer lastKeyRequest_;
    QTimer idle_;
    QTimer watchTimer_;
    QElapsedTimer clock_;
    share::PictureWatch watch_;
    qint64 chunks_ = 0;
    qint64 dropped_ = 0;
    LogTally bad_;  // messages that were not what the share expected
    // Capture (page clock) to arrival here, in microseconds, for the log at the end.
    std::vector<int64_t> delays_;
    std::unique_ptr<ShareAudio> audio_;
};
