#pragma once
// Fetches one URL into a directory. The body streams into a hidden partial file in
// that directory, created new (never through a link planted there), and only a
// complete transfer gets its final name, never replacing a file that is there
// (a free "name (n).ext" instead); a failed one leaves nothing. A transfer larger
// than its cap, or one that would eat into the volume's free-space reserve, is
// refused: by its Content-Length before anything is written, and by the bytes as
// they arrive. Lives in the GUI thread.
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <memory>

class QNetworkAccessManager;
class QTemporaryFile;

class FileDownloader : public QObject {
    Q_OBJECT
public:
    explicit FileDownloader(QObject* parent = nullptr);
    ~FileDownloader() override;

    // fileName: the name in directory (already made safe by the caller); maxBytes: the
    // largest body accepted.
    void StartDownload(QString url, QString directory, QString fileName,
                       qint64 maxBytes = qint64(4) << 30);
    // Where the complete file went (set when EventDownloadFinish is emitted).
    QString filePath() const { return targetPath; }
    bool isDownloading() const { return downloading; }
    // Why the last transfer was refused, if it was.
    enum class Refusal { None, Cap, Space };
    Refusal refusal() const { return refused; }

signals:
    void EventDownloadStart();
    void EventDownloadFinish(QString url);
    void EventDownloadProgress(qint64 read, qint64 total);
    void EventDownloadError();

public slots:
    void downloadProgress(qint64 hasRead, qint64 total);
    void OnHttpError(QNetworkReply::NetworkError code);
    void OnDownloadReady();

private:
    void checkDeclaredSize();
    bool admit(qint64 more);
    void writeAvailable();
    void fail(const QString& why, Refusal reason = Refusal::None);
    void dropReply();

    QNetworkAccessManager* manager = nullptr;
    QNetworkReply* reply = nullptr;
    std::unique_ptr<QTemporaryFile> partial;
    bool downloading = false;
    bool failed = false;
    Refusal refused = Refusal::None;
    qint64 limit = 0;
    qint64 written = 0;
    QString url;
    QString directory;
    QString fileName;
    QString targetPath;
};
