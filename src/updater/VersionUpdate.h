#pragma once
// Decides from the update service's answer whether to offer a version, and checks a
// downloaded installer before it may be opened: MD5 from the answer, then the signed
// manifest beside the installer (version, file name, SHA-256 of a private copy).
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class DownloadManager;
class QNetworkAccessManager;
class QNetworkReply;

class VersionUpdate : public QObject {
    Q_OBJECT
public:
    explicit VersionUpdate(QObject* parent = nullptr);
    ~VersionUpdate() override;

    void parseResult(const QByteArray& body);
    // MD5 of the file against the expected hexadecimal text (any case); a mismatching
    // file is deleted.
    static bool verifyMd5(const QString& file, const QString& expected);

signals:
    void EventDownloadStart();
    void EventDownloadFinish(QString file);
    void EventDownloadProgress(qint64 read, qint64 total);
    void EventDownloadError();
    void EventCheckingFile();
    void EventCheckingFileFailed();
    void EventNewVersion(QByteArray data);
    void EventAlreadyNewestVersion();

public slots:
    void downloadNewVersion();

private slots:
    void Slot_EventDownloadStart();
    void Slot_EventDownloadError();
    void Slot_EventDownloadFinish(QString file);
    void Slot_EventDownloadProgress(qint64 read, qint64 total);

private:
    void fetchManifest(const QString& file);
    // GET of a small file; `done` gets its body, or null when it failed or was too large.
    void fetchSmall(const QUrl& url, qint64 limit, std::function<void(const QByteArray*)> done);
    void checkManifest(const QString& file, const QByteArray& text, const QByteArray& signature);
    void rejectFile(const QString& file, const char* why);

    DownloadManager* downloadManager;  // child
    QString md5;
    int offeredCode = 0;                // version_code of the answer that offered the download
    std::unique_ptr<QUrl> downloadUrl;  // none until an answer offered one
    QNetworkAccessManager* manifestFetcher = nullptr;  // child, made on first use
};
