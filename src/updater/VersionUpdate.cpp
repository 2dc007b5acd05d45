/*
 * Decides whether an update is offered and whether a downloaded installer may be opened.
 * parseResult() keeps the address, MD5 and version code of an acceptable offer, and
 * downloadNewVersion() fetches that address. The finished file must match the MD5; then a manifest
 * and its signature are fetched one after the other, and checkManifest() compares version, file
 * name and SHA-256 with the signed text. Failure at any of these steps emits
 * EventCheckingFileFailed; success emits EventDownloadFinish with the path of a private copy.
 */
#include "updater/VersionUpdate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "app/config.h"
#include "updater/downloadmanager.h"
#include "updater/privatecopy.h"
#include "updater/signaturecheck.h"
#include "updater/updatemanifest.h"
#include "updater/updatesettings.h"

namespace {
// Ed25519 signatures are 64 bytes, RSA ones at most a few hundred.
constexpr qint64 kMaxSignatureSize = 16384;
// Passed to Qt as the transfer timeout of each small fetch; on expiry the request is aborted and
// counts as failed.
constexpr int kFetchTimeoutMs = 12000;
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

// Unreadable JSON, a status other than "ok" and need_update false are reported as
// EventAlreadyNewestVersion. The other refusals, such as a skipped version or a refused address,
// end silently, so a listener cannot count on a signal for each answer.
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
    // Withdraws the previous offer. Until the checks below have passed there is no address, and
    // downloadNewVersion() does nothing.
    downloadUrl.reset();
    // Kept for checkManifest(), which holds the signed version against it.
    offeredCode = code;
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
    // Set before the signal, because a receiver may start the download at once. The body goes
    // along unchanged, and the message dialog parses it again for the notes.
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

// The MD5 comes from the same unsigned answer as the address, so it only weeds out a damaged or
// wrong download early; the signed manifest decides.
void VersionUpdate::Slot_EventDownloadFinish(QString file) {
    emit EventCheckingFile();
    if (!verifyMd5(file, md5)) {
        emit EventCheckingFileFailed();
        UPDATE_LOG("MD5 check failed");
        return;
    }
    fetchManifest(file);
}

// True only when the file's MD5 equals the expected hex digest, whatever the case of its letters.
// Without an expected digest nothing passes. On a mismatch the file is deleted here, so the caller
// only reports the failure.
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

// The manifest and its signature live beside the installer: its address with
// ".manifest" and ".manifest.sig" added to the path.
void VersionUpdate::fetchManifest(const QString& file) {
    // A new answer to a version check may have withdrawn the offer while the file was downloading.
    if (!downloadUrl) {
        rejectFile(file, "no installer address");
        return;
    }
    QUrl manifestUrl = *downloadUrl;
    // The path is taken and set in encoded form, so escapes survive: "/a%20b.deb" becomes
    // "/a%20b.deb.manifest". Changing only the path keeps a query of the address in place.
    manifestUrl.setPath(downloadUrl->path(QUrl::FullyEncoded) + QStringLiteral(".manifest"),
                        QUrl::TolerantMode);
    QUrl signatureUrl = *downloadUrl;
    signatureUrl.setPath(downloadUrl->path(QUrl::FullyEncoded) + QStringLiteral(".manifest.sig"),
                         QUrl::TolerantMode);
    if (!updater::acceptableUrl(manifestUrl) || !updater::acceptableUrl(signatureUrl)) {
        rejectFile(file, "manifest address refused");
        return;
    }
    // Asynchronous: the file waits on disk until the callbacks run, and each way out either
    // rejects it or goes on to checkManifest(). The signature is requested only once the manifest
    // is there.
    fetchSmall(manifestUrl, updater::kMaxManifestSize, [=, this](const QByteArray* manifest) {
        if (!manifest) {
            rejectFile(file, "no manifest");
            return;
        }
        fetchSmall(signatureUrl, kMaxSignatureSize,
                   [this, file, text = *manifest](const QByteArray* signature) {
                       if (!signature) {
                           rejectFile(file, "no manifest signature");
                           return;
                       }
                       checkManifest(file, text, *signature);
                   });
    });
}

// Fetches a small file into memory and calls done once, with the body or with null on an error, a
// status other than 200 or a body over the limit. The pointer refers to a local, so done must copy
// what it wants to keep.
void VersionUpdate::fetchSmall(const QUrl& url, qint64 limit,
                               std::function<void(const QByteArray*)> done) {
    if (!manifestFetcher) manifestFetcher = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(kFetchTimeoutMs);
    QNetworkReply* reply = manifestFetcher->get(request);
    // Aborts an oversized transfer while it runs; the finished handler below then sees an error
    // and passes null.
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, limit](qint64 received, qint64) {
                if (received > limit) reply->abort();
            });
    // With this object as context, done is not called after its destruction, and the callbacks may
    // use it freely.
    connect(reply, &QNetworkReply::finished, this, [reply, limit, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            UPDATE_LOG("download of %s failed: error %d, status %d",
                       qPrintable(reply->url().toString()), int(reply->error()), status);
            done(nullptr);
            return;
        }
        // Asking for one byte more than allowed tells "exactly full" from "too large": with a
        // limit of 16384, a body of 16384 passes and one of 16385 is refused.
        const QByteArray body = reply->read(limit + 1);
        if (body.size() > limit) {
            UPDATE_LOG("%s is larger than %lld bytes", qPrintable(reply->url().toString()),
                       static_cast<long long>(limit));
            done(nullptr);
            return;
        }
        done(&body);
    });
}

// The order matters: the signature is checked before the text is parsed, so no field of an
// unsigned manifest is used. Each failed check logs its detail and ends in rejectFile().
void VersionUpdate::checkManifest(const QString& file, const QByteArray& text,
                                  const QByteArray& signature) {
    if (!downloadUrl) {
        rejectFile(file, "no installer address");
        return;
    }
    QString why;
    if (!updater::verifySignatureOf(text, signature, updater::publicKeyFile(), why)) {
        UPDATE_LOG("manifest signature check failed: %s", qPrintable(why));
        rejectFile(file, "bad manifest signature");
        return;
    }
    const auto manifest = updater::parseManifest(text, why);
    if (!manifest) {
        UPDATE_LOG("signed manifest refused: %s", qPrintable(why));
        rejectFile(file, "unreadable manifest");
        return;
    }
    // Only the signed manifest says which version this is: an older installer, signed
    // when it was new, must not come back as an update.
    const int running = updater::versionCode().toInt();
    // Equal counts as not newer: with version 120 running, manifests for 119 and 120 are refused
    // and 121 goes on.
    if (manifest->versionCode <= running) {
        UPDATE_LOG("manifest version %d is not newer than the running version %d",
                   manifest->versionCode, running);
        rejectFile(file, "not a newer version");
        return;
    }
    // The operator agreed to the version in the unsigned answer; the signed one must be the same,
    // even if it is newer than the running one.
    if (manifest->versionCode != offeredCode) {
        UPDATE_LOG("manifest version %d differs from the offered version %d", manifest->versionCode,
                   offeredCode);
        rejectFile(file, "not the offered version");
        return;
    }
    // Ties the manifest to this download: for an address ending in "/app.deb" it must name
    // "app.deb".
    if (manifest->fileName != downloadUrl->fileName()) {
        UPDATE_LOG("manifest names %s, the installer's address %s", qPrintable(manifest->fileName),
                   qPrintable(downloadUrl->toString()));
        rejectFile(file, "not the installer the manifest names");
        return;
    }
    QByteArray sha256;
    // From here on the copy is what counts: its path is what gets handed on for opening, not the
    // downloaded file's. An empty path means the copy failed, with the reason in why.
    const QString copy = updater::copyToPrivateFolder(file, manifest->fileName, sha256, why);
    if (copy.isEmpty()) {
        UPDATE_LOG("no private copy of %s: %s", qPrintable(file), qPrintable(why));
        rejectFile(file, "no private copy");
        return;
    }
    if (sha256 != manifest->sha256) {
        UPDATE_LOG("SHA-256 of %s is %s, the manifest says %s", qPrintable(file),
                   sha256.constData(), manifest->sha256.constData());
        // The copy goes first, since rmdir() removes only an empty folder; rejectFile() then
        // deletes the download itself.
        QFile::remove(copy);
        QDir().rmdir(QFileInfo(copy).path());
        rejectFile(file, "SHA-256 differs from the manifest");
        return;
    }
    UPDATE_LOG("installer %s verified against the signed manifest of version %d", qPrintable(copy),
               manifest->versionCode);
    emit EventDownloadFinish(copy);
}

// The common end of a refused installer: the file is removed so that it cannot be opened later by
// mistake, and the failure is signalled even when the removal fails. The reason goes only to the
// log.
void VersionUpdate::rejectFile(const QString& file, const char* why) {
    UPDATE_LOG("installer %s not opened: %s", qPrintable(file), why);
    if (!QFile::remove(file))
        UPDATE_LOG("UpdateManager: Cannot remove invalide file: %s", qPrintable(file));
    emit EventCheckingFileFailed();
}
