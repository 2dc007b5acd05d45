#pragma once
// Asks the update service whether a newer version exists and, when the operator
// agrees, downloads, checks and opens the installer; the receiver then quits.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;
class UpdateMessageDialog;
class UpdateProgressDialog;
class VersionUpdate;

class UpdateManager : public QObject {
    Q_OBJECT
public:
    // parent: the main window, hidden while an update is offered.
    explicit UpdateManager(QObject* parent = nullptr);
    ~UpdateManager() override;

    // Posts the check; an empty updateUrl sends nothing (updates then come from the
    // system's package manager).
    void checkForUpdate(QString appKey, QString appName, QString updateUrl, QString versionCode,
                        QString versionName);
    // The same with this build's key, name, endpoint and version.
    void checkWithBuildSettings();

    VersionUpdate* versionUpdate() const { return version; }
    UpdateMessageDialog* messageDialog() const { return message; }
    UpdateProgressDialog* progressDialog() const { return progress; }

signals:
    void EventAlreadyNewestVersion();

private slots:
    void checkUpdateResult();
    void checkTimeout();
    void install(QString file);

private:
    QNetworkAccessManager* network;
    QPointer<QNetworkReply> reply;  // the newest check; replies are kept by the manager
    QTimer timer;
    VersionUpdate* version;
    UpdateProgressDialog* progress;
    UpdateMessageDialog* message;
    QWidget* mainWindow;
};
