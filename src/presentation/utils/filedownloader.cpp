#include "presentation/utils/filedownloader.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTemporaryFile>

#include "app/config.h"
#include "presentation/savefile/publish.h"
#include "presentation/savefile/savespace.h"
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

void FileDownloader::StartDownload(QString address, QString dir, QString name, qint64 maxBytes) {
    url = address;
    directory = dir;
    fileName = name;
    targetPath = QDir(dir).filePath(fileName);
    limit = maxBytes;
    written = 0;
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
    refused = Refusal::None;
    if (!QDir().mkpath(directory)) TAVORA_LOG("cannot create %s", qPrintable(directory));
    // O_EXCL creation: an entry planted under the name is never followed.
    partial = std::make_unique<QTemporaryFile>(
        QDir(directory).filePath(QStringLiteral(".tavora-XXXXXX.part")));
    if (!partial->open()) {
        TAVORA_LOG("open file error");
        partial.reset();
        downloading = false;
        emit EventDownloadStart();
        fail(QStringLiteral("no partial file"));
        return;
    }
    // Nothing but http(s) from a host: no local file, no data: URL, no FIFO to block on.
    if (!fetchpolicy::fetchable(target)) {
        downloading = false;
        emit EventDownloadStart();
        fail(QStringLiteral("not an http(s) URL with a host"));
        return;
    }
    reply = manager->get(request);
    fetchpolicy::guardRedirects(reply);
    reply->setReadBufferSize(kReadBuffer);
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::checkDeclaredSize);
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::OnDownloadReady);
    connect(reply, &QNetworkReply::downloadProgress, this, &FileDownloader::downloadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::OnHttpError);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::writeAvailable);
    downloading = true;
    emit EventDownloadStart();
}

// The declared size is refused before a byte of the body is written.
void FileDownloader::checkDeclaredSize() {
    if (!reply || failed) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300) return;
    bool ok = false;
    const qint64 declared = reply->rawHeader("Content-Length").toLongLong(&ok);
    if (ok && declared > 0) admit(declared);
}

// Whether `more` bytes beyond what is written may still come; refuses the transfer when not.
bool FileDownloader::admit(qint64 more) {
    if (written + more > limit) {
        fail(QStringLiteral("larger than the cap of %1 bytes").arg(limit), Refusal::Cap);
        return false;
    }
    const qint64 room = savespace::room(directory);
    if (room >= 0 && more > room) {
        fail(QStringLiteral("it would leave less than the reserve free on the volume (%1 bytes "
                            "more may be written, %2 more came)")
                 .arg(room)
                 .arg(more),
             Refusal::Space);
        return false;
    }
    return true;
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
        if (!admit(n)) return;
        if (partial->write(block, n) != n) {
            fail(QStringLiteral("write failed (disk full?)"));
            return;
        }
        written += n;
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
    fail(QStringLiteral("http error"));
}

void FileDownloader::fail(const QString& why, Refusal reason) {
    if (reason != Refusal::None)
        TAVORA_LOG("save of %s refused: %s", qPrintable(url.left(300)), qPrintable(why));
    else
        TAVORA_LOG("download of %s failed: %s", qPrintable(url.left(300)), qPrintable(why));
    failed = true;
    refused = reason;
    downloading = false;
    dropReply();
    partial.reset();  // removes the partial file: its space is free again at once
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
        fail(QStringLiteral("flush failed"));
        return;
    }
    // Received files never carry an executable bit.
    partial->setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                            QFile::ReadOther);
    const QString from = partial->fileName();
    partial->close();
    // Never over an existing file (a link planted there included): a free name instead.
    QString why;
    const QString published = publish::moveToFreeName(from, directory, fileName, &why);
    if (published.isEmpty()) {
        TAVORA_LOG("open file error");
        fail(QStringLiteral("cannot create the file: ") + why);
        return;
    }
    targetPath = published;
    partial->setAutoRemove(false);
    partial.reset();
    emit EventDownloadFinish(url);
}
