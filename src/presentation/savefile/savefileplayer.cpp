#include "presentation/savefile/savefileplayer.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

#include "app/config.h"
#include "app/settings.h"
#include "presentation/savefile/receivedfiles.h"
#include "presentation/utils/fetchpolicy.h"
#include "presentation/utils/filedownloader.h"
#include "presentation/utils/mediatext.h"
#include "shell/toast/toastdialog.h"

SaveFilePlayer* SaveFilePlayer::instance() {
    static QMutex mutex;
    static SaveFilePlayer* player = nullptr;
    QMutexLocker guard(&mutex);
    if (!player) player = new SaveFilePlayer;
    return player;
}

SaveFilePlayer::SaveFilePlayer() : downloader(new FileDownloader(this)) {
    ToastDialog* toast = ToastDialog::instance();
    connect(this, &SaveFilePlayer::SignalOpen, this, &SaveFilePlayer::EventOpen);
    connect(this, &SaveFilePlayer::SignalTip, toast, &ToastDialog::tip);
    connect(downloader, &FileDownloader::EventDownloadStart, this,
            &SaveFilePlayer::EventDownloadStart);
    connect(downloader, &FileDownloader::EventDownloadFinish, this,
            &SaveFilePlayer::EventDownloadFinish);
    connect(downloader, &FileDownloader::EventDownloadProgress, this,
            &SaveFilePlayer::EventDownloadProgress);
    connect(downloader, &FileDownloader::EventDownloadError, this,
            &SaveFilePlayer::EventDownloadError);
    connect(downloader, &FileDownloader::EventDownloadProgress, toast, &ToastDialog::updateProcess);
}

void SaveFilePlayer::DocumentOpen(QString url, unsigned char open) {
    TAVORA_LOG("DocumentPlayer open %s", qPrintable(url));
    {
        QMutexLocker guard(&lock);
        openAfterFetch = open != 0;
    }
    const QString path =
        receivedfiles::pathIn(settings::saveDirectory(), mediatext::decodedFileName(url));
    const QFileInfo local(path);
    if (local.exists() && local.isFile()) {
        const qint64 remote = GetFileSize(QUrl(url, QUrl::TolerantMode));
        if (local.size() == remote) {
            {
                QMutexLocker guard(&lock);
                copyStatus = QStringLiteral("T");
                copyProgress = 100;
            }
            if (open)
                QMetaObject::invokeMethod(
                    this, [this, path] { openReceivedFile(path); }, Qt::QueuedConnection);
            else
                emit SignalTip(tr("File already exists."));
            return;
        }
    }
    emit SignalOpen(url);
}

void SaveFilePlayer::EventOpen(QString url) {
    const QString name = mediatext::decodedFileName(url);
    {
        QMutexLocker guard(&lock);
        copyFileName = name;
        copyProgress = 0;
        copyStatus = QStringLiteral("F");
    }
    ToastDialog::instance()->show(name, tr("downloading"), tr("finished"), true);
    downloader->StartDownload(url, settings::saveDirectory(), receivedfiles::safeFileName(name));
}

void SaveFilePlayer::EventDownloadStart() {
    TAVORA_LOG("download start");
    emit SignalDownloadStart();
}

void SaveFilePlayer::EventDownloadProgress(qint64 read, qint64 total) {
    TAVORA_LOG("download %lld %lld", read, total);
    if (total > 0) {
        QMutexLocker guard(&lock);
        copyProgress = read * 100 / total;
    }
    emit SignalDownloadProgress(read, total);
}

void SaveFilePlayer::EventDownloadFinish(QString url) {
    TAVORA_LOG("download finish %s", qPrintable(url));
    bool open;
    {
        QMutexLocker guard(&lock);
        copyStatus = QStringLiteral("T");
        open = openAfterFetch;
    }
    if (open) openReceivedFile(downloader->filePath());
    emit SignalDownloadFinish(url);
}

void SaveFilePlayer::EventDownloadError() {
    QMutexLocker guard(&lock);
    copyStatus = QStringLiteral("E");
}

QByteArray SaveFilePlayer::progressText() const {
    QMutexLocker guard(&lock);
    return (QStringLiteral("getCopyProgress\r\n") + copyFileName + QStringLiteral("\r\n") +
            QString::number(copyProgress) + QStringLiteral("\r\n") + copyStatus +
            QStringLiteral("\r\n"))
        .toUtf8();
}

void SaveFilePlayer::getProgress(QTcpSocket* socket) {
    const QByteArray text = progressText();
    if (socket) {
        socket->write(text);
        socket->flush();
    }
    TAVORA_LOG("message::%s", text.constData());
}

qint64 SaveFilePlayer::GetFileSize(const QUrl& url, int timeoutMs) {
    TAVORA_LOG("Getting the file size...");
    // A manager of the calling thread; the wait is bounded so that a silent sender
    // cannot hold the connection thread.
    // Only http(s) from a host, redirects only within it (fetchpolicy).
    if (!fetchpolicy::fetchable(url)) {
        TAVORA_LOG("The file size is: 0 (not an http(s) URL with a host)");
        return 0;
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Tavora 1.0");
    request.setTransferTimeout(timeoutMs);
    fetchpolicy::prepare(request);
    QNetworkReply* reply = manager.head(request);
    fetchpolicy::guardRedirects(reply);
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(timeoutMs);
    if (!reply->isFinished()) loop.exec();
    qint64 size = 0;
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError) {
        bool ok = false;
        size = reply->rawHeader("Content-Length").toLongLong(&ok);
        if (!ok) size = 0;
    } else if (!reply->isFinished()) {
        TAVORA_LOG("the size query of %s timed out", qPrintable(url.toString().left(300)));
        reply->abort();
    }
    delete reply;
    TAVORA_LOG("The file size is: %lld", size);
    return size;
}

void SaveFilePlayer::openReceivedFile(const QString& path) {
    if (receivedfiles::mayRunAsProgram(path)) {
        TAVORA_LOG("received file %s could run as a program: saved, not opened", qPrintable(path));
        ToastDialog::instance()->tip(tr("%1 was saved but not opened: it could run as a program.")
                                         .arg(QFileInfo(path).fileName()));
        return;
    }
    if (receivedfiles::openWithDesktop(path)) emit fileOpened(path);
}
