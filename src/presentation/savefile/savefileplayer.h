#pragma once
// The process's file receiver: fetches what senders hand over into the save
// directory (skipping a file already there with the same size), shows the transfer in
// the toast, answers "getCopyProgress" and opens documents with the desktop's own
// programs - never a file that could run as a program. One instance, created in the
// GUI thread by the first client window.
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include "presentation/iframeevent.h"
#include "presentation/savefile/savefilecontrol.h"

class FileDownloader;

class SaveFilePlayer : public QObject, public IFrameEvent, public SaveFileControl {
    Q_OBJECT
public:
    static SaveFilePlayer* instance();

    void DocumentOpen(QString url, unsigned char open) override;
    void DocumentClose() override {}
    void getProgress(QTcpSocket* socket) override;
    void EnterBackground() override {}
    void EnterForeground() override {}

    // The reply to a progress query.
    QByteArray progressText() const;
    // Size the server reports for url (HEAD, Content-Length); 0 when unknown. Waits at
    // most timeoutMs.
    static qint64 GetFileSize(const QUrl& url, int timeoutMs = 5000);
    // Opens a received file unless it could run as a program (then the toast says so).
    void openReceivedFile(const QString& path);

signals:
    void SignalOpen(QString url);
    void SignalDownloadStart();
    void SignalDownloadFinish(QString url);
    void SignalDownloadProgress(qint64 read, qint64 total);
    void SignalTip(QString text);
    // A file was handed to the desktop to open (path).
    void fileOpened(QString path);

public slots:
    void EventOpen(QString url);
    void EventDownloadStart();
    void EventDownloadFinish(QString url);
    void EventDownloadProgress(qint64 read, qint64 total);
    void EventDownloadError();

private:
    SaveFilePlayer();

    FileDownloader* downloader;
    // Written in the GUI thread, read by connection threads (guarded by lock).
    mutable QMutex lock;
    QString copyFileName;
    qint64 copyProgress = 0;
    QString copyStatus;
    bool openAfterFetch = false;
};
