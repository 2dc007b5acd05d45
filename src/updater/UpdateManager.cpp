/*
 * Runs an update from the question to the installer. checkForUpdate() posts a form to the service
 * and starts a timer; checkUpdateResult() hands the answer to VersionUpdate, which judges it and
 * signals an offer. The message dialog's Upgrade button starts the download, the progress dialog
 * follows it, and install() opens the finished file and ends the application. The signal
 * connections made in the constructor carry this whole path, so the steps rarely call each other
 * directly.
 */
#include "updater/UpdateManager.h"

#include <spdlog/spdlog.h>
#include <QApplication>
#include <QDesktopServices>
#include <QHostInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include "app/config.h"
#include "updater/UpdateMessageDialog.h"
#include "updater/UpdateProgressDialog.h"
#include "updater/VersionUpdate.h"
#include "updater/updatesettings.h"

namespace {
// The whole exchange has this long, 12 seconds, before checkTimeout() cuts it off.
constexpr int kCheckTimeoutMs = 12000;
// An answer is a small JSON object; anything larger is not read.
constexpr qint64 kMaxAnswerSize = 1 << 20;

// Joins the fields in the given order. Keys and values are percent-encoded, so a '&' or '=' inside
// a value cannot split a field: "a b&c" is sent as "a%20b%26c".
QByteArray formBody(const QList<QPair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}
}  // namespace

// The two dialogs get no parent and are top-level windows of their own. mainWindow is null when
// the parent is no widget, which is why its uses below test it.
UpdateManager::UpdateManager(QObject* parent)
    : QObject(parent),
      network(new QNetworkAccessManager(this)),
      version(new VersionUpdate(this)),
      progress(new UpdateProgressDialog()),
      message(new UpdateMessageDialog()),
      mainWindow(qobject_cast<QWidget*>(parent)) {
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &UpdateManager::checkTimeout);

    connect(version, &VersionUpdate::EventCheckingFileFailed, progress,
            &UpdateProgressDialog::EventCheckingFileFailed);
    connect(version, &VersionUpdate::EventCheckingFile, progress,
            &UpdateProgressDialog::EventCheckingFile);
    connect(version, &VersionUpdate::EventDownloadStart, progress,
            &UpdateProgressDialog::EventDownloadStart);
    connect(version, &VersionUpdate::EventDownloadFinish, progress,
            &UpdateProgressDialog::EventDownloadFinish);
    connect(version, &VersionUpdate::EventDownloadError, progress,
            &UpdateProgressDialog::EventDownloadError);
    connect(version, &VersionUpdate::EventDownloadProgress, progress,
            &UpdateProgressDialog::EventDownloadProgress);

    connect(version, &VersionUpdate::EventNewVersion, message,
            &UpdateMessageDialog::Slot_EventNewVersion);
    // Connected after the dialog's own slot, so the offer is handled first and the main window
    // hidden next. Cancel and Ignore bring it back through showMain.
    connect(version, &VersionUpdate::EventNewVersion, this, [this] {
        if (mainWindow) mainWindow->hide();
    });
    // The signal comes from VersionUpdate once the file has passed its checks, not from the raw
    // download, so install() never sees an unchecked file by this route.
    connect(version, &VersionUpdate::EventDownloadFinish, this, &UpdateManager::install);
    connect(message, &UpdateMessageDialog::EventdownLoadVersion, version,
            &VersionUpdate::downloadNewVersion);
    auto showMain = [this] {
        if (mainWindow) mainWindow->show();
    };
    connect(message, &UpdateMessageDialog::EventIgnore, this, showMain);
    connect(message, &UpdateMessageDialog::EventCancel, this, showMain);
    connect(version, &VersionUpdate::EventAlreadyNewestVersion, this, [this] {
        UPDATE_LOG("already newest version");
        emit EventAlreadyNewestVersion();
    });
}

// Without a parent the dialogs are not deleted by Qt's object tree; network and version are
// children of this object and are.
UpdateManager::~UpdateManager() {
    delete progress;
    delete message;
}

void UpdateManager::checkWithBuildSettings() {
    checkForUpdate(updater::applicationKey(), updater::applicationName(), updater::endpoint(),
                   updater::versionCode(), updater::versionName());
}

void UpdateManager::checkForUpdate(QString appKey, QString appName, QString updateUrl,
                                   QString versionCode, QString versionName) {
    // Stops the countdown of an earlier check, so that it cannot abort the reply of this one.
    timer.stop();
    UPDATE_LOG(
        "updater thread is is %llx",
        static_cast<unsigned long long>(reinterpret_cast<quintptr>(QThread::currentThreadId())));
    UPDATE_LOG("APP_NAME:%s", qPrintable(appName));
    UPDATE_LOG("APP_UPDATE_URL:%s", qPrintable(updateUrl));
    UPDATE_LOG("VERSION_NUMBER:%s", qPrintable(versionCode));
    UPDATE_LOG("VERSION_NAME:%s", qPrintable(versionName));
    UPDATE_LOG("local:%s", qPrintable(QLocale::system().name()));
    // Returns before anything is sent and emits no signal: a caller waiting for
    // EventAlreadyNewestVersion hears nothing.
    if (updateUrl.isEmpty()) {
        UPDATE_LOG(
            "no update service configured: updates are managed by the system's package manager");
        spdlog::info("update check skipped: updates are managed by the system's package manager");
        return;
    }
    const QUrl url(updateUrl);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    // Language and country are fixed values; only name_local follows the system's locale.
    const QByteArray body = formBody({
        {QStringLiteral("name_app_key"), appKey},
        {QStringLiteral("name_package_name"), appName},
        {QStringLiteral("name_version_code"), versionCode},
        {QStringLiteral("name_version_name"), versionName},
        {QStringLiteral("name_language"), QStringLiteral("zh")},
        {QStringLiteral("name_country"), QStringLiteral("CN")},
        {QStringLiteral("name_local"), QLocale::system().name()},
        {QStringLiteral("name_finger_print"), QHostInfo::localHostName()},
        // The service picks the installer by platform; this build installs Linux packages.
        {QStringLiteral("name_platform"), QStringLiteral("linux")},
        {QStringLiteral("name_model"), QStringLiteral("null")},
    });
    QNetworkReply* sent = network->post(request, body);
    reply = sent;
    // Stops an answer that grows past 1048576 bytes while it is still arriving. The abort ends the
    // reply with an error, so checkUpdateResult() drops it. The reply is also the context object,
    // so the lambda cannot outlive the pointer it holds.
    connect(sent, &QNetworkReply::downloadProgress, sent, [sent](qint64 received, qint64) {
        if (received > kMaxAnswerSize) sent->abort();
    });
    connect(sent, &QNetworkReply::finished, this, &UpdateManager::checkUpdateResult);
    timer.start(kCheckTimeoutMs);
    UPDATE_LOG("update timer start");
}

// Takes the reply from sender(), so it works only as a slot of the reply's finished signal; called
// directly it stops the timer and returns. A failed request is logged and emits nothing.
void UpdateManager::checkUpdateResult() {
    timer.stop();
    auto* done = qobject_cast<QNetworkReply*>(sender());
    if (!done) return;
    if (done->error() != QNetworkReply::NoError) {
        UPDATE_LOG("update request errorCode is %d", int(done->error()));
        return;
    }
    version->parseResult(done->read(kMaxAnswerSize));
}

// abort() makes the reply finish with an error, so a timeout ends in checkUpdateResult() like
// other failures. The QPointer turns null if the reply has been deleted, and a finished reply is
// left alone.
void UpdateManager::checkTimeout() {
    UPDATE_LOG("check timeout");
    if (reply && reply->isRunning()) reply->abort();
}

// Failing to open the file leaves the application running, with the error shown in the progress
// dialog.
void UpdateManager::install(QString file) {
    UPDATE_LOG("do install %s", qPrintable(file));
    // The desktop's handler for the package (xdg-open) starts the software installer.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        UPDATE_LOG("no program could open %s; the receiver keeps running", qPrintable(file));
        progress->EventDownloadError();
        return;
    }
    // Leaves the event loop once the desktop has accepted the file, so the application is not
    // running on while its package is replaced.
    QApplication::exit(0);
}
