/*
 * Runs the listener on its own thread and lets other threads use it. Calls that touch the listener
 * are posted to its event loop; start() waits for the result, while stop() and disconnect() return
 * without one. The fingerprint and port shown to the user are copies behind one mutex, so reading
 * them needs no access to the listener.
 */
#include "browsershare/shareservice.h"

#include <QHostAddress>
#include <QMutex>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "app/config.h"
#include "browsershare/sharelistener.h"
#include "browsershare/tlspolicy.h"

ShareService::ShareService(IShareTarget* target, PasswordAttempts* attempts, QObject* parent)
    : QObject(parent) {
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("share"));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCiphers(share::aeadCiphers());
    // Made without a parent, because Qt refuses to move an object that has one to another thread.
    listener_ = new ShareListener(target, attempts, tls);
    listener_->moveToThread(thread_);
    connect(thread_, &QThread::finished, listener_, &QObject::deleteLater);
    thread_->start();
}

ShareService::~ShareService() {
    // Leaving the event loop makes the thread emit finished, which deletes the listener; waiting
    // keeps the QThread object from being destroyed while it still runs.
    thread_->quit();
    thread_->wait();
}

namespace {
QMutex infoMutex;
QString shownFingerprint;  // guarded by infoMutex
int shownPort = 0;         // guarded by infoMutex

// Called on the share thread, as the listener's TLS settings are used there without a lock; just
// the fingerprint text is shared.
void useIdentity(ShareListener* l, const share::Identity& identity) {
    l->setIdentity(identity);
    QMutexLocker lock(&infoMutex);
    shownFingerprint = share::fingerprint(identity.certificate);
}
}  // namespace

QString ShareService::fingerprint() {
    QMutexLocker lock(&infoMutex);
    return shownFingerprint;
}

int ShareService::port() {
    QMutexLocker lock(&infoMutex);
    return shownPort;
}

QString ShareService::address() {
    const int p = port();
    if (p <= 0) return {};
    // The first LAN address when there is one; loopback serves only this PC.
    QString host = QStringLiteral("127.0.0.1");
    for (const QString& name : share::currentNames()) {
        if (!QHostAddress(name).isNull() && !QHostAddress(name).isLoopback()) {
            host = name;
            break;
        }
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(p);
    url.setPath(QStringLiteral("/"));
    return url.toString();
}

bool ShareService::start(int port) {
    bool ok = false;
    ShareListener* l = listener_;
    // Listening and creating the timer must happen on the listener's thread. The blocking call
    // keeps the reference to ok valid until the lambda is done; made from the share thread itself
    // it would deadlock.
    QMetaObject::invokeMethod(
        listener_,
        [l, port, &ok] {
            const share::Identity identity = share::loadOrCreateIdentity();
            if (identity.isNull()) return;
            useIdentity(l, identity);
            ok = l->listen(QHostAddress::Any, quint16(port));
            if (!ok) return;
            auto* check = new QTimer(l);
            QObject::connect(check, &QTimer::timeout, l, [l] {
                const share::Identity now = share::loadOrCreateIdentity();
                // An unchanged or unreadable identity leaves the current one in use. A new one
                // applies to connections accepted from then on.
                if (!now.isNull() && now.certificate != l->identity().certificate)
                    useIdentity(l, now);
            });
            check->start(kIdentityCheckMs);
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        TAVORA_LOG("share port %d could not listen", port);
        return false;
    }
    {
        // Set after listening has succeeded, so address() stays empty until then.
        QMutexLocker lock(&infoMutex);
        shownPort = port;
    }
    TAVORA_LOG("share port %d listening, certificate SHA-256 %s", port, qPrintable(fingerprint()));
    return true;
}

void ShareService::stop(const QString& key) {
    ShareListener* l = listener_;
    QMetaObject::invokeMethod(listener_, [l, key] { l->stop(key); });
}

void ShareService::disconnect(const QString& key) {
    ShareListener* l = listener_;
    QMetaObject::invokeMethod(listener_, [l, key] { l->disconnect(key); });
}

// Compiled here, not in a separate generated unit: the objects of this library then
// carry their meta-object code under every generator (a program built alone links).
#include "moc_shareservice.cpp"
