/*
 * Runs the senders' save requests as one small state machine per sender. DocumentOpen queues under
 * the lock and posts pumpAll to the player's thread; begin takes one request, which startDownload
 * or sizeKnown carries on until end frees the slot and pumps again. Each request that begins must
 * reach end exactly once, since busy and running are reset only there. The mutex is not recursive
 * and an insertion can invalidate references into transfers, so these stay inside short locked
 * blocks, with signals, toasts and file work after them.
 */
#include "presentation/savefile/savefileplayer.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "app/config.h"
#include "app/settings.h"
#include "presentation/savefile/receivedfiles.h"
#include "presentation/utils/fetchpolicy.h"
#include "presentation/utils/filedownloader.h"
#include "presentation/utils/mediatext.h"
#include "shell/toast/toastdialog.h"

namespace {
// How long a sender's file service may take to tell a file's size.
constexpr int kSizeQueryMs = 5000;

// Parses the URL in the same mode as the fetchable test in begin, so both judge the same address.
QNetworkRequest sizeQuery(const QString& url) {
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", "Tavora 1.0");
    request.setTransferTimeout(kSizeQueryMs);
    // Redirects only within the sender's host (fetchpolicy).
    fetchpolicy::prepare(request);
    return request;
}
}  // namespace

// The first call decides which thread the player lives in, and so where the queued pumpAll runs.
// The mutex keeps two simultaneous first calls from creating two players.
SaveFilePlayer* SaveFilePlayer::instance() {
    static QMutex mutex;
    static SaveFilePlayer* player = nullptr;
    QMutexLocker guard(&mutex);
    if (!player) player = new SaveFilePlayer;
    return player;
}

SaveFilePlayer::SaveFilePlayer() : sizeManager(new QNetworkAccessManager(this)) {
    connect(this, &SaveFilePlayer::SignalTip, ToastDialog::instance(), &ToastDialog::tip);
}

void SaveFilePlayer::DocumentOpen(QString peer, QString url, unsigned char open) {
    TAVORA_LOG("DocumentPlayer open %s", qPrintable(url));
    {
        QMutexLocker guard(&lock);
        Transfer& t = transfers[peer];
        // A running request has already left the queue, so a sender can have 1 running and 4
        // waiting before the next is refused. waitingTotal is the sum of all queues and has to
        // change with every enqueue and dequeue.
        if (t.waiting.size() >= kMaxWaitingPerPeer || waitingTotal >= kMaxWaitingTotal) {
            TAVORA_LOG(
                "save of %s from %s refused: %lld requests of this sender and %d in all "
                "wait already",
                qPrintable(url.left(300)), qPrintable(peer), qint64(t.waiting.size()),
                waitingTotal);
            return;
        }
        // A sender that asks at once sees its new file, unless its own transfer still runs.
        if (!t.busy && t.waiting.isEmpty()) {
            t.name = mediatext::decodedFileName(url);
            t.progress = 0;
            t.status = QStringLiteral("F");
        }
        t.waiting.enqueue({url, open != 0});
        ++waitingTotal;
    }
    // Queued, so the calling thread returns at once and running, toastPeer and the downloads are
    // touched in the player's thread only.
    QMetaObject::invokeMethod(this, &SaveFilePlayer::pumpAll, Qt::QueuedConnection);
}

void SaveFilePlayer::pumpAll() {
    QStringList ready;
    {
        QMutexLocker guard(&lock);
        // Peers are collected first because begin takes the lock itself.
        for (auto it = transfers.cbegin(); it != transfers.cend(); ++it)
            if (!it->busy && !it->waiting.isEmpty()) ready << it.key();
    }
    for (const QString& peer : ready) {
        // begin can complete a request at once and pump again from within, so room is tested
        // before each start, and begin checks busy and waiting anew for a peer in this older list.
        if (running >= kMaxRunning) return;
        begin(peer);
    }
}

void SaveFilePlayer::begin(const QString& peer) {
    Request request;
    {
        QMutexLocker guard(&lock);
        Transfer& t = transfers[peer];
        if (t.busy || t.waiting.isEmpty()) return;
        request = t.waiting.dequeue();
        --waitingTotal;
        t.current = request;
        t.busy = true;
        t.name = mediatext::decodedFileName(request.url);
        t.progress = 0;
        t.status = QStringLiteral("F");
    }
    ++running;
    const QString path =
        receivedfiles::pathIn(settings::saveDirectory(), mediatext::decodedFileName(request.url));
    const QFileInfo local(path);
    if (!local.exists() || !local.isFile()) {
        startDownload(peer);
        return;
    }
    // Only a present file needs the sender's size; the answer comes by signal.
    TAVORA_LOG("Getting the file size...");
    // Only http(s) from a host; anything else has no size to ask for.
    if (!fetchpolicy::fetchable(QUrl(request.url, QUrl::TolerantMode))) {
        TAVORA_LOG("The file size is: 0 (not an http(s) URL with a host)");
        // A size of 0 differs from that of any non-empty local file, so such a file goes on to the
        // downloader, as it does after a failed query.
        sizeKnown(peer, path, 0);
        return;
    }
    QNetworkReply* reply = sizeManager->head(sizeQuery(request.url));
    fetchpolicy::guardRedirects(reply);
    // Bounded in time whatever state the connection is in.
    QTimer::singleShot(kSizeQueryMs, reply, [reply] {
        // abort also leads to finished, so the handler below still runs and the transfer does not
        // stay busy. With reply as context, the timer's callback is dropped once the reply is
        // deleted.
        if (!reply->isFinished()) reply->abort();
    });
    // peer and path are captured by copy because begin returns before the answer arrives.
    connect(reply, &QNetworkReply::finished, this, [this, peer, path, reply] {
        reply->deleteLater();
        qint64 size = 0;
        if (reply->error() == QNetworkReply::NoError) {
            bool ok = false;
            size = reply->rawHeader("Content-Length").toLongLong(&ok);
            if (!ok) size = 0;
        } else if (fetchpolicy::refusedRedirect(reply)) {
            TAVORA_LOG("the size query of %s was redirected to another host",
                       qPrintable(reply->url().toString().left(300)));
        } else if (reply->error() == QNetworkReply::OperationCanceledError) {
            TAVORA_LOG("the size query of %s timed out",
                       qPrintable(reply->url().toString().left(300)));
        }
        TAVORA_LOG("The file size is: %lld", size);
        sizeKnown(peer, path, size);
    });
}

// Equal size is the only test of sameness, contents are not compared: a local file of 2048 bytes
// is kept for a remote 2048 and fetched for 0 or 4096. The file is looked up again because it may
// have changed during the query.
void SaveFilePlayer::sizeKnown(const QString& peer, const QString& path, qint64 remote) {
    if (QFileInfo(path).size() != remote || !QFileInfo(path).isFile()) {
        startDownload(peer);
        return;
    }
    bool open;
    {
        QMutexLocker guard(&lock);
        open = transfers[peer].current.open;
    }
    report(peer, QStringLiteral("T"), 100);
    if (open)
        openReceivedFile(path);
    else
        emit SignalTip(tr("File already exists."));
    end(peer);
}

void SaveFilePlayer::startDownload(const QString& peer) {
    auto* downloader = new FileDownloader(this);
    QString url;
    {
        QMutexLocker guard(&lock);
        Transfer& t = transfers[peer];
        // A set downloader marks a transfer that is really downloading; end relies on it to find
        // another one for the toast.
        t.downloader = downloader;
        url = t.current.url;
    }
    // All connections are made before StartDownload, so a signal sent during that call is not
    // missed.
    connect(downloader, &FileDownloader::EventDownloadStart, this, [this] {
        TAVORA_LOG("download start");
        emit SignalDownloadStart();
    });
    connect(downloader, &FileDownloader::EventDownloadProgress, this,
            [this, peer](qint64 read, qint64 total) { progressOf(peer, read, total); });
    connect(downloader, &FileDownloader::EventDownloadFinish, this,
            [this, peer, downloader] { finished(peer, downloader); });
    connect(downloader, &FileDownloader::EventDownloadError, this,
            [this, peer, downloader] { failed(peer, downloader); });
    const QString name = mediatext::decodedFileName(url);
    // The latest download takes over the toast; earlier ones go on without being shown.
    toastPeer = peer;
    ToastDialog::instance()->show(name, tr("downloading"), tr("finished"), true);
    downloader->StartDownload(url, settings::saveDirectory(), receivedfiles::safeFileName(name),
                              settings::saveFileMaxBytes());
}

void SaveFilePlayer::progressOf(const QString& peer, qint64 read, qint64 total) {
    TAVORA_LOG("download %lld %lld", read, total);
    // Without a known total the last percentage stays and nothing is divided by zero. 512 of 2048
    // bytes gives 25.
    if (total > 0) {
        QMutexLocker guard(&lock);
        transfers[peer].progress = read * 100 / total;
    }
    if (peer == toastPeer) ToastDialog::instance()->updateProcess(read, total);
    emit SignalDownloadProgress(read, total);
}

void SaveFilePlayer::finished(const QString& peer, FileDownloader* downloader) {
    QString url;
    bool open;
    {
        QMutexLocker guard(&lock);
        Transfer& t = transfers[peer];
        t.status = QStringLiteral("T");
        url = t.current.url;
        open = t.current.open;
    }
    TAVORA_LOG("download finish %s", qPrintable(url));
    // The path is read before end, which schedules the downloader's deletion.
    if (open) openReceivedFile(downloader->filePath());
    emit SignalDownloadFinish(url);
    end(peer);
}

void SaveFilePlayer::failed(const QString& peer, FileDownloader* downloader) {
    QString name;
    {
        QMutexLocker guard(&lock);
        Transfer& t = transfers[peer];
        t.status = QStringLiteral("E");
        name = t.name;
    }
    switch (downloader->refusal()) {
        case FileDownloader::Refusal::Cap:
            emit SignalTip(
                tr("%1 was not saved: it is larger than the receiver accepts.").arg(name));
            break;
        case FileDownloader::Refusal::Space:
            emit SignalTip(tr("%1 was not saved: not enough free space.").arg(name));
            break;
        // Other failures give no tip here; the sender still reads "E" in its progress reply.
        case FileDownloader::Refusal::None:
            break;
    }
    end(peer);
}

void SaveFilePlayer::end(const QString& peer) {
    FileDownloader* downloader;
    {
        QMutexLocker guard(&lock);
        Transfer& t = transfers[peer];
        downloader = t.downloader;
        t.downloader = nullptr;
        t.busy = false;
    }
    if (downloader) {
        // end can run inside one of the downloader's own signals, hence deleteLater. Disconnecting
        // first keeps a further signal from ending the transfer twice and lowering running once
        // too often.
        downloader->disconnect(this);
        downloader->deleteLater();
    }
    --running;
    if (peer == toastPeer) {
        toastPeer.clear();
        // The toast goes on with another sender's running transfer, if any.
        QString next;
        {
            QMutexLocker guard(&lock);
            // The last match wins, and the order of a hash is arbitrary, so no particular sender
            // is preferred.
            for (auto it = transfers.cbegin(); it != transfers.cend(); ++it)
                if (it->downloader) next = it.key();
        }
        if (!next.isEmpty()) showOnToast(next);
    }
    // busy and running are already reset, so this sender's own next request can start here too.
    pumpAll();
}

void SaveFilePlayer::showOnToast(const QString& peer) {
    QString name;
    qint64 progress;
    {
        QMutexLocker guard(&lock);
        name = transfers[peer].name;
        progress = transfers[peer].progress;
    }
    toastPeer = peer;
    ToastDialog::instance()->show(name, tr("downloading"), tr("finished"), true);
    // Byte counts are not stored, so the percentage is shown as parts of 100 until the next
    // progress signal brings real ones.
    ToastDialog::instance()->updateProcess(progress, 100);
}

void SaveFilePlayer::report(const QString& peer, const QString& status, qint64 progress) {
    QMutexLocker guard(&lock);
    Transfer& t = transfers[peer];
    t.status = status;
    t.progress = progress;
}

// Four lines, each ended by CRLF, such as "getCopyProgress", "a.pdf", "25", "F". The status is "F"
// from queueing or start, "T" when finished and "E" when failed. An unknown peer gets an empty
// name and status with 0, and no entry is created for it.
QByteArray SaveFilePlayer::progressText(const QString& peer) const {
    QMutexLocker guard(&lock);
    const auto it = transfers.constFind(peer);
    const Transfer none;
    const Transfer& t = it == transfers.cend() ? none : *it;
    return (QStringLiteral("getCopyProgress\r\n") + t.name + QStringLiteral("\r\n") +
            QString::number(t.progress) + QStringLiteral("\r\n") + t.status +
            QStringLiteral("\r\n"))
        .toUtf8();
}

void SaveFilePlayer::getProgress(QString peer, QTcpSocket* socket) {
    // The text is built first, so the lock is free again before the socket is written.
    const QByteArray text = progressText(peer);
    if (socket) {
        socket->write(text);
        socket->flush();
    }
    TAVORA_LOG("message::%s", text.constData());
}

void SaveFilePlayer::openReceivedFile(const QString& path) {
    // Both a fresh download and a file found already present come through here, so the latter is
    // judged anew each time.
    if (receivedfiles::mayRunAsProgram(path)) {
        TAVORA_LOG("received file %s could run as a program: saved, not opened", qPrintable(path));
        ToastDialog::instance()->tip(tr("%1 was saved but not opened: it could run as a program.")
                                         .arg(QFileInfo(path).fileName()));
        return;
    }
    if (receivedfiles::openWithDesktop(path)) emit fileOpened(path);
}
