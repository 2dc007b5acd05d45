#include "updater/VersionUpdate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "app/config.h"
#include "updater/downloadmanager.h"
#include "updater/signaturecheck.h"
#include "updater/updatesettings.h"

namespace {
// Ed25519 signatures are 64 bytes, RSA ones at most a few hundred.
constexpr qint64 kMaxSignatureSize = 16384;
constexpr int kSignatureTimeoutMs = 12000;
}  // namespace

VersionUpdate::VersionUpdate(QObject* parent)
    : QObject(parent), downloadManager(new DownloadManager(this)) {
    connect(downloadManager, &DownloadManager::EventDownloadStart, this,
            &VersionUpdate::Slot_EventDownloadStart);
    connect(downloadManager, &DownloadManager::EventDownloadError, this,
            &VersionUpdate::Slot_EventDownloadError);
    connect(downloadManager, &DownloadManager::EventDownloadFinish, this,
            &VersionUpdate::Slot_EventDownloadFinish);
    connect(downloadManager, &DownloadManager::EventDownloadProgress, this,
            &VersionUpdate::Slot_EventDownloadProgress);
}

VersionUpdate::~VersionUpdate() = default;

void VersionUpdate::parseResult(const QByteArray& body) {
    UPDATE_LOG("%s", body.constData());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        UPDATE_LOG("version check failed");
        emit EventAlreadyNewestVersion();
        return;
    }
    if (!doc.isObject()) return;
    const QJsonObject result = doc.object();
    if (result.value(QStringLiteral("status")).toString().toLower() != QLatin1String("ok")) {
        emit EventAlreadyNewestVersion();
        return;
    }
    const QUrl url(result.value(QStringLiteral("app_url")).toString().trimmed());
    md5 = result.value(QStringLiteral("md5Code")).toString();
    const bool need = result.value(QStringLiteral("need_update")).toBool();
    const int skip = updater::skipVersionNumber();
    const int code = result.value(QStringLiteral("version_code")).toString().toInt();
    downloadUrl.reset();
    if (!need) {
        emit EventAlreadyNewestVersion();
        return;
    }
    if (code == skip) {
        UPDATE_LOG("this is skip version");
        return;
    }
    // Nothing is offered that could not be verified before it is opened.
    if (!updater::publicKeyUsable(updater::publicKeyFile())) {
        UPDATE_LOG("no update signing key configured (%s); nothing offered",
                   qPrintable(updater::publicKeyFile()));
        return;
    }
    if (!updater::acceptableUrl(url)) {
        UPDATE_LOG("installer address refused (https required): %s", qPrintable(url.toString()));
        return;
    }
    downloadUrl = std::make_unique<QUrl>(url);
    emit EventNewVersion(body);
}

void VersionUpdate::downloadNewVersion() {
    if (downloadUrl) downloadManager->download(*downloadUrl);
}

void VersionUpdate::Slot_EventDownloadStart() { emit EventDownloadStart(); }
void VersionUpdate::Slot_EventDownloadError() { emit EventDownloadError(); }
void VersionUpdate::Slot_EventDownloadProgress(qint64 read, qint64 total) {
    emit EventDownloadProgress(read, total);
}

void VersionUpdate::Slot_EventDownloadFinish(QString file) {
    emit EventCheckingFile();
    if (!verifyMd5(file, md5)) {
        emit EventCheckingFileFailed();
        UPDATE_LOG("MD5 check failed");
        return;
    }
    checkSignature(file);
}

bool VersionUpdate::verifyMd5(const QString& file, const QString& expected) {
    if (expected.isEmpty()) return false;
    QFile f(file);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&f);  // in blocks: the installer need not fit in memory
    f.close();
    const QString digest = QString::fromLatin1(hash.result().toHex());
    if (digest == expected.toLower()) {
        UPDATE_LOG("UpdateManager: Md5 correct:%s", qPrintable(digest));
        return true;
    }
    UPDATE_LOG("UpdateManager: Md5 in server %s", qPrintable(expected));
    UPDATE_LOG("UpdateManager: Md5 in local %s", qPrintable(digest));
    if (!QFile::remove(file))
        UPDATE_LOG("UpdateManager: Cannot remove invalide file: %s", qPrintable(file));
    return false;
}

// The signature lives beside the installer as the same URL plus ".sig".
void VersionUpdate::checkSignature(const QString& file) {
    if (!downloadUrl) {
        rejectFile(file, "no installer address");
        return;
    }
    QUrl sigUrl(downloadUrl->toString() + QStringLiteral(".sig"));
    if (!updater::acceptableUrl(sigUrl)) {
        rejectFile(file, "signature address refused");
        return;
    }
    if (!signatureFetcher) signatureFetcher = new QNetworkAccessManager(this);
    QNetworkRequest request(sigUrl);
    request.setTransferTimeout(kSignatureTimeoutMs);
    QNetworkReply* reply = signatureFetcher->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxSignatureSize) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, file] { signatureArrived(reply, file); });
}

void VersionUpdate::signatureArrived(QNetworkReply* reply, const QString& file) {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        UPDATE_LOG("signature download failed: error %d, status %d", int(reply->error()), status);
        rejectFile(file, "no signature");
        return;
    }
    const QByteArray signature = reply->read(kMaxSignatureSize + 1);
    QString why;
    if (signature.size() > kMaxSignatureSize ||
        !updater::verifySignature(file, signature, updater::publicKeyFile(), why)) {
        UPDATE_LOG("signature check of %s failed: %s", qPrintable(file), qPrintable(why));
        rejectFile(file, "bad signature");
        return;
    }
    UPDATE_LOG("signature of %s verified", qPrintable(file));
    emit EventDownloadFinish(file);
}

void VersionUpdate::rejectFile(const QString& file, const char* why) {
    UPDATE_LOG("installer %s not opened: %s", qPrintable(file), why);
    if (!QFile::remove(file))
        UPDATE_LOG("UpdateManager: Cannot remove invalide file: %s", qPrintable(file));
    emit EventCheckingFileFailed();
}
