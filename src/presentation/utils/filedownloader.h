#pragma once
// Fetches one URL into a directory. The body streams into a hidden partial file in
// that directory, created new (never through a link planted there), and only a
// complete transfer is renamed to its final name; a failed one leaves nothing.
// Lives in the GUI thread.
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

    // fileName: the name in directory (already made safe by the caller).
    void StartDownload(QString url, QString directory, QString fileName);
    QString filePath() const { return targetPath; }
    bool isDownloading() const { return downloading; }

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
    void writeAvailable();
    void fail(const char* why);
    void dropReply();

    QNetworkAccessManager* manager = nullptr;
    QNetworkReply* reply = nullptr;
    std::unique_ptr<QTemporaryFile> partial;
    bool downloading = false;
    bool failed = false;
    QString url;
    QString directory;
    QString targetPath;
};
