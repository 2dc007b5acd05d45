#pragma once
// A local update service (update_service.py) and signing keys made by openssl.
#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

class UpdateService {
public:
    UpdateService();
    ~UpdateService();

    QString endpoint() const;  // the check URL
    QString fileUrl(const QString& name, bool ranged = true) const;
    void setAnswer(const QJsonObject& answer) const;
    void setRawAnswer(const QByteArray& answer) const;
    void addFile(const QString& name, const QByteArray& data) const;
    // The next GET stops after `keep` bytes, and so do the client's repeats of it; without
    // a stated length the close is the body's only end, so the client sees no error.
    void cutNextGet(const QString& name, int keep, bool statedLength = true) const;
    QList<QJsonObject> requests() const;
    QStringList gets() const;  // "NAME RANGE" per GET, "-" without Range
    QString stateDir() const { return state.path(); }

private:
    QTemporaryDir state;
    QProcess process;
    int port = 0;
};

// A key pair made by the openssl command: "ed25519" or "rsa-pss".
struct SigningKey {
    SigningKey(const QString& dir, const QString& kind);
    QByteArray sign(const QByteArray& data) const;
    QString kind;
    QString privateFile;
    QString publicFile;
};

// Runs the event loop until `condition` holds or the deadline passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
QByteArray md5Hex(const QByteArray& data);
