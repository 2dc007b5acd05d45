#pragma once
// The process's file receiver: fetches what senders hand over into the save
// directory (skipping a file already there with the same size), shows the transfer in
// the toast, answers "getCopyProgress" and opens documents with the desktop's own
// programs - never a file that could run as a program. One instance, created in the
// GUI thread by the first client window.
//
// Each sender has its own transfer: its requests run one after the other (a few
// wait, more are refused), senders never abort each other, and a progress query
// answers from the asking sender's transfer. The size query for a file already
// present runs asynchronously in the GUI thread, so no connection thread and no
// lock waits for a sender's file service.
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>

#include "presentation/iframeevent.h"
#include "presentation/savefile/savefilecontrol.h"

class FileDownloader;
class QNetworkAccessManager;

class SaveFilePlayer : public QObject, public IFrameEvent, public SaveFileControl {
    Q_OBJECT
public:
    static SaveFilePlayer* instance();

    // Any thread: queues the request on the peer's transfer (refused with a log line
    // when its queue or all queues are full).
    void DocumentOpen(QString peer, QString url, unsigned char open) override;
    void DocumentClose() override {}
    void getProgress(QString peer, QTcpSocket* socket) override;
    void EnterBackground() override {}
    void EnterForeground() override {}

    // The reply to a progress query of peer.
    QByteArray progressText(const QString& peer) const;
    // Opens a received file unless it could run as a program (then the toast says so).
    void openReceivedFile(const QString& path);

    // Requests that may wait behind a sender's running transfer, and in all; transfers
    // that run at once.
    static constexpr int kMaxWaitingPerPeer = 4;
    static constexpr int kMaxWaitingTotal = 64;
    static constexpr int kMaxRunning = 8;

signals:
    void SignalDownloadStart();
    void SignalDownloadFinish(QString url);
    void SignalDownloadProgress(qint64 read, qint64 total);
    void SignalTip(QString text);
    // A file was handed to the desktop to open (path).
    void fileOpened(QString path);

private:
    struct Request {
        QString url;
        bool open = false;
    };
    struct Transfer {
        // What the sender's progress query reports.
        QString name;
        qint64 progress = 0;
        QString status;
        // GUI thread only.
        QQueue<Request> waiting;
        Request current;
        bool busy = false;
        FileDownloader* downloader = nullptr;
    };

    SaveFilePlayer();
    // GUI thread: starts the next waiting requests while there is room.
    void pumpAll();
    void begin(const QString& peer);
    void sizeKnown(const QString& peer, const QString& path, qint64 remote);
    void startDownload(const QString& peer);
    void progressOf(const QString& peer, qint64 read, qint64 total);
    void finished(const QString& peer, FileDownloader* downloader);
    void failed(const QString& peer, FileDownloader* downloader);
    void end(const QString& peer);
    void report(const QString& peer, const QString& status, qint64 progress);
    void showOnToast(const QString& peer);

    QNetworkAccessManager* sizeManager;
    // Guards transfers and waitingTotal: requests come from connection threads.
    mutable QMutex lock;
    QHash<QString, Transfer> transfers;
    int waitingTotal = 0;
    int running = 0;    // GUI thread
    QString toastPeer;  // GUI thread: whose transfer the toast shows
};
