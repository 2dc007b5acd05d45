#include "presentation/utils/filedownloader.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <cstdio>

#include "app/config.h"
#include "presentation/utils/fetchpolicy.h"

namespace {
// What the network layer may hold for us while the disk catches up.
constexpr qint64 kReadBuffer = 1 << 20;
constexpr int kStallMs = 30000;
}  // namespace

FileDownloader::FileDownloader(QObject* parent) : QObject(parent) {}

FileDownloader::~FileDownloader() { dropReply(); }

void FileDownloader::dropReply() {
    if (!reply) return;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    reply = nullptr;
    partial.reset();  // removes the partial file
}

void FileDownloader::StartDownload(QString address, QString dir, QString fileName) {
    url = address;
    directory = dir;
    targetPath = QDir(dir).filePath(fileName);
    TAVORA_LOG("start download file is %s", qPrintable(targetPath));
    if (!manager) manager = new QNetworkAccessManager(this);
    const QUrl target(url, QUrl::TolerantMode);
    QNetworkRequest request(target);
    request.setRawHeader("User-Agent", "Tavora 1.0");
    // Redirects only within the sender's host (fetchpolicy).
    fetchpolicy::prepare(request);
    // A sender that stops sending ends the transfer instead of holding it for ever.
    request.setTransferTimeout(kStallMs);
    if (reply) TAVORA_LOG("replyGet is not null;");
    // The transfer it replaces ends quietly: its partial file goes with it.
    dropReply();
    failed = false;
    if (!QDir().mkpath(directory)) TAVORA_LOG("cannot create %s", qPrintable(directory));
    // O_EXCL creation: an entry planted under the name is never followed.
    partial = std::make_unique<QTemporaryFile>(
        QDir(directory).filePath(QStringLiteral(".tavora-XXXXXX.part")));
    if (!partial->open()) {
        TAVORA_LOG("open file error");
        partial.reset();
        downloading = false;
        emit EventDownloadStart();
        fail("no partial file");
        return;
    }
    // Nothing but http(s) from a host: no local file, no data: URL, no FIFO to block on.
    if (!fetchpolicy::fetchable(target)) {
        downloading = false;
        emit EventDownloadStart();
        fail("not an http(s) URL with a host");
        return;
    }
    reply = manager->get(request);
    fetchpolicy::guardRedirects(reply);
    reply->setReadBufferSize(kReadBuffer);
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::OnDownloadReady);
    connect(reply, &QNetworkReply::downloadProgress, this, &FileDownloader::downloadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::OnHttpError);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::writeAvailable);
    downloading = true;
    emit EventDownloadStart();
}

void FileDownloader::writeAvailable() {
    if (!reply || !partial || failed) return;
    // An error page is not the file.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300) return;
    char block[64 * 1024];
    for (;;) {
        const qint64 n = reply->read(block, sizeof block);
        if (n <= 0) break;
        if (partial->write(block, n) != n) {
            fail("write failed (disk full?)");
            return;
        }
    }
}

void FileDownloader::downloadProgress(qint64 hasRead, qint64 total) {
    if (failed) return;
    downloading = true;
    emit EventDownloadProgress(hasRead, total);
}

void FileDownloader::OnHttpError(QNetworkReply::NetworkError code) {
    if (failed) return;
    TAVORA_LOG("download file error %d", int(code));
    fail("http error");
}

void FileDownloader::fail(const char* why) {
    TAVORA_LOG("download of %s failed: %s", qPrintable(url.left(300)), why);
    failed = true;
    downloading = false;
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    partial.reset();
    emit EventDownloadError();
}

void FileDownloader::OnDownloadReady() {
    if (!reply) return;
    QNetworkReply* done = reply;
    reply = nullptr;
    done->disconnect(this);
    done->deleteLater();
    if (done->error() != QNetworkReply::NoError || failed) return;
    downloading = false;
    reply = done;  // writeAvailable reads what is left
    writeAvailable();
    reply = nullptr;
    if (failed) return;
    if (!partial->flush()) {
        fail("flush failed");
        return;
    }
    const QString from = partial->fileName();
    partial->close();
    // rename() replaces whatever has the final name, a link included, never its target.
    if (std::rename(QFile::encodeName(from).constData(),
                    QFile::encodeName(targetPath).constData()) != 0) {
        TAVORA_LOG("open file error");
        fail("cannot create the file");
        return;
    }
    partial->setAutoRemove(false);
    QFile::setPermissions(
        targetPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    partial.reset();
    emit EventDownloadFinish(url);
}
