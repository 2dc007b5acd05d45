#include "updater/downloadmanagerHTTP.h"

#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QStandardPaths>

#include "app/config.h"
#include "updater/updatesettings.h"

namespace {
constexpr int kWatchdogMs = 5000;
// No installer is this large; a server that sends without end is cut off here.
constexpr qint64 kMaxInstallerSize = qint64(8) << 30;
}  // namespace

DownloadManagerHTTP::DownloadManagerHTTP(QObject* parent) : QObject(parent) {
    watchdog.setSingleShot(true);
    watchdog.setInterval(kWatchdogMs);
    connect(&watchdog, &QTimer::timeout, this, &DownloadManagerHTTP::timeout);
}

DownloadManagerHTTP::~DownloadManagerHTTP() {
    if (reply) pause();
    delete file;
}

QString DownloadManagerHTTP::fileNameFor(const QUrl& url) {
    const QString text = url.toString();
    QString name = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
    // The name becomes a path in the download folder: never "", "." or "..".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("TavoraServer-update");
    return name;
}

void DownloadManagerHTTP::download(QUrl newUrl) {
    qDebug() << "download: URL=" << newUrl.toString();
    url = newUrl;
    targetName = fileNameFor(url);
    currentSize = 0;
    startOffset = 0;
    manager = new QNetworkAccessManager(this);
    request = QNetworkRequest(url);
    reply = manager->head(request);
    watchdog.start();
    connect(reply, &QNetworkReply::finished, this, &DownloadManagerHTTP::finishedHead);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadManagerHTTP::error);
    emit EventDownloadStart();
}

void DownloadManagerHTTP::finishedHead() {
    watchdog.stop();
    acceptRanges = false;
    for (const QByteArray& name : reply->rawHeaderList())
        qDebug() << name << " = " << reply->rawHeader(name);
    if (reply->hasRawHeader("Accept-Ranges")) {
        const QByteArray value = reply->rawHeader("Accept-Ranges");
        acceptRanges = value.compare("bytes", Qt::CaseInsensitive) == 0;
        qDebug() << "Accept-Ranges = " << value << acceptRanges;
    }
    totalSize = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    reply = nullptr;
    request.setRawHeader("Connection", "Keep-Alive");
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    targetPath = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) +
                 QLatin1Char('/') + targetName;
    QDir().mkpath(QFileInfo(targetPath).absolutePath());
    delete file;
    file = new QFile(targetPath + QStringLiteral(".part"));
    // A leftover that is complete, too long or of unknown use starts over.
    if (!acceptRanges || file->size() >= totalSize) file->remove();
    file->open(QIODevice::ReadWrite | QIODevice::Append);
    startOffset = file->size();
    download();
}

void DownloadManagerHTTP::download() {
    qDebug() << "download()";
    if (acceptRanges)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(startOffset) + "-");
    else
        request.setRawHeader("Range", QByteArray());
    if (!manager) return;
    reply = manager->get(request);
    watchdog.start();
    connect(reply, &QNetworkReply::finished, this, &DownloadManagerHTTP::finished);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManagerHTTP::downloadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadManagerHTTP::error);
}

void DownloadManagerHTTP::downloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    watchdog.stop();
    if (!reply || !file) return;
    if (startOffset > 0 && file->size() == startOffset &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        // The server sent the whole file instead of the asked-for rest: start over
        // rather than append it to the earlier part.
        file->resize(0);
        startOffset = 0;
    }
    currentSize = bytesReceived + startOffset;
    UPDATE_LOG("Download Progress: Received=%lld: Total=%lld", currentSize,
               bytesTotal + startOffset);
    file->write(reply->readAll());
    if (currentSize > kMaxInstallerSize) {
        UPDATE_LOG("%s too large, stopped", "DownloadManagerHTTP::downloadProgress");
        reply->abort();
        return;
    }
    emit EventDownloadProgress(bytesReceived + startOffset, bytesTotal + startOffset);
    watchdog.start();
}

void DownloadManagerHTTP::finished() {
    UPDATE_LOG("%s ", "DownloadManagerHTTP::finished");
    watchdog.stop();
    QNetworkReply* done = reply;
    reply = nullptr;
    if (!file || !done) return;
    file->write(done->readAll());
    file->close();
    if (done->error() != QNetworkReply::NoError) {
        // The partial file stays for a later attempt; the error was already reported.
        delete file;
        file = nullptr;
        return;
    }
    // A body that ended early without an error (a server closing a response of no
    // stated length, or Qt reading the close as the end) is an interrupted download,
    // not an installer: keep the part for the next attempt instead of checking it.
    const qint64 have = file->size();
    if (totalSize > 0 && have != totalSize) {
        UPDATE_LOG("%s short body %lld of %lld", "DownloadManagerHTTP::finished", have, totalSize);
        delete file;
        file = nullptr;
        emit EventDownloadError();
        return;
    }
    QFile::remove(targetPath);
    const bool renamed = file->rename(targetPath);
    delete file;
    file = nullptr;
    UPDATE_LOG("%s rename over %d", qPrintable(targetPath), renamed ? 1 : 0);
    emit EventDownloadFinish(targetPath);
}

void DownloadManagerHTTP::error(QNetworkReply::NetworkError code) {
    UPDATE_LOG("%s %d", "DownloadManagerHTTP::error", int(code));
    emit EventDownloadError();
}

void DownloadManagerHTTP::timeout() {
    UPDATE_LOG("%s timeout", "DownloadManagerHTTP::timeout");
    emit EventDownloadError();
}

void DownloadManagerHTTP::pause() {
    qDebug() << "pause() = " << currentSize;
    if (!reply) return;
    watchdog.stop();
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    if (file) file->flush();
    reply = nullptr;
    startOffset = currentSize;
    currentSize = 0;
}

void DownloadManagerHTTP::resume() {
    qDebug() << "resume() = " << startOffset;
    download();
}
