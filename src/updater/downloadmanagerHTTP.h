#pragma once
// One installer download over HTTP(S) into the user's download folder: HEAD for the
// size and range support, then GET, continuing a ".part" file left by an earlier
// attempt where the server accepts byte ranges. A 5 s watchdog reports a stall.
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;

class DownloadManagerHTTP : public QObject {
    Q_OBJECT
public:
    explicit DownloadManagerHTTP(QObject* parent = nullptr);
    ~DownloadManagerHTTP() override;

    // The file name a URL is saved under (what follows its last "/").
    static QString fileNameFor(const QUrl& url);

signals:
    void EventDownloadStart();
    void EventDownloadFinish(QString file);
    void EventDownloadProgress(qint64 read, qint64 total);
    void EventDownloadError();

public slots:
    void download(QUrl url);
    void pause();
    void resume();

private slots:
    void download();
    void finishedHead();
    void finished();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void error(QNetworkReply::NetworkError code);
    void timeout();

private:
    QUrl url;
    QString targetPath;
    QString targetName;
    QNetworkAccessManager* manager = nullptr;
    QNetworkRequest request;
    QNetworkReply* reply = nullptr;
    QFile* file = nullptr;
    qint64 totalSize = 0;
    bool acceptRanges = false;
    qint64 currentSize = 0;
    qint64 startOffset = 0;
    QTimer watchdog;
};
