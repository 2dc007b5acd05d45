#include "platform/linux/muttersession.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QThread>
#include <QTimer>

#include "app/config.h"
#include "platform/desktopsession.h"

// Only the key symbol values; nothing of Xlib is used.
#include <X11/keysym.h>

namespace platform {
namespace {
const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
constexpr int kCallTimeoutMs = 5000;
constexpr int kNodeWaitMs = 10000;
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 60000;
// The compositor reads the selection through a pipe: a text that fits the pipe's buffer
// is written without waiting for the reader.
constexpr qsizetype kMaxOffer = 60 * 1024;

// A connection of its own: the shared session connection delivers on the GUI thread,
// and the compositor's signals belong to the session's thread.
QDBusConnection bus() {
    static const QDBusConnection connection = QDBusConnection::connectToBus(
        QDBusConnection::SessionBus, QStringLiteral("tavora-desktop"));
    return connection;
}

QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return bus().call(message, QDBus::Block, kCallTimeoutMs);
}

QString busOwner(const QString& name) {
    QDBusConnectionInterface* daemon = bus().interface();
    return daemon ? daemon->serviceOwner(name).value() : QString();
}

QString failure(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
}
}  // namespace

MutterSession* MutterSession::shared() {
    static MutterSession* session = [] {
        auto* made = new MutterSession();
        // Opened on the session's thread: nobody waits for the compositor.
        QMetaObject::invokeMethod(made, &MutterSession::open, Qt::QueuedConnection);
        return made;
    }();
    return session;
}

MutterSession::MutterSession() {
    // A compositor that goes away sends no Closed.
    auto* watcher = new QDBusServiceWatcher(kRemoteDesktop, bus(),
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &MutterSession::onClosed);
    thread = new QThread();
    thread->setObjectName(QStringLiteral("mutter-session"));
    moveToThread(thread);
    thread->start();
}

void MutterSession::refuse(const QString& why) {
    if (retryDelayMs > 0) {
        TAVORA_LOG("desktop: the remote-desktop session could not be opened again (%s)",
                   qPrintable(why));
        return retryLater();
    }
    // Given up: nothing of a half-opened session stays behind at the compositor.
    follow(false);
    stopSession();
    {
        QMutexLocker locker(&lock);
        state = State::Refused;
    }
    DesktopStatus::instance()->report(
        QStringLiteral("Screen view and remote control do not work: the desktop refused "
                       "a remote-desktop session (%1).")
            .arg(why));
}

void MutterSession::open() {
    ++attempt;
    // Resolved for each session: a compositor that restarts owns the names anew.
    deskOwner = busOwner(kRemoteDesktop);
    castOwner = busOwner(kScreenCast);
    QDBusMessage reply = call(kRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                              kRemoteDesktop, QStringLiteral("CreateSession"));
    if (!failure(reply).isEmpty() || reply.arguments().isEmpty()) return refuse(failure(reply));
    const QString sessionObject = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    {
        QMutexLocker locker(&lock);
        session = sessionObject;
    }
    reply = call(kRemoteDesktop, sessionObject, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"),
                 {kRemoteDesktop + QStringLiteral(".Session"), QStringLiteral("SessionId")});
    if (!failure(reply).isEmpty() || reply.arguments().isEmpty()) return refuse(failure(reply));
    const QString id = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();

    QVariantMap pairing{{QStringLiteral("remote-desktop-session-id"), id}};
    reply = call(kScreenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), kScreenCast,
                 QStringLiteral("CreateSession"), {pairing});
    if (!failure(reply).isEmpty() || reply.arguments().isEmpty()) return refuse(failure(reply));
    const QString castSession = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    // The primary monitor (empty connector), the cursor drawn into the frames.
    QVariantMap record{{QStringLiteral("cursor-mode"), QVariant::fromValue(uint(1))}};
    reply = call(kScreenCast, castSession, kScreenCast + QStringLiteral(".Session"),
                 QStringLiteral("RecordMonitor"), {QString(), record});
    if (!failure(reply).isEmpty() || reply.arguments().isEmpty()) return refuse(failure(reply));
    const QString streamObject = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    {
        QMutexLocker locker(&lock);
        stream = streamObject;
    }

    follow(true);
    reply = call(kRemoteDesktop, sessionObject, kRemoteDesktop + QStringLiteral(".Session"),
                 QStringLiteral("Start"));
    if (!failure(reply).isEmpty()) return refuse(failure(reply));
    {
        QMutexLocker locker(&lock);
        if (state != State::Opening) return;  // announced while Start was answered
        state = State::Started;
    }
    const int waited = attempt;
    QTimer::singleShot(kNodeWaitMs, this, [this, waited] {
        if (waited == attempt) onStreamTimeout();
    });
}

void MutterSession::follow(bool on) {
    QString sessionObject, streamObject;
    {
        QMutexLocker locker(&lock);
        sessionObject = session;
        streamObject = stream;
    }
    // Any sender here: the stream is announced right after Start, sooner than the bus
    // tells the connection who owns the compositor's names, and a named sender would
    // drop it. Each slot checks the sender against the owners resolved in open().
    QDBusConnection connection = bus();
    const QString sessionInterface = kRemoteDesktop + QStringLiteral(".Session");
    auto link = [&](const QString& path, const QString& interface, const char* name,
                    const char* slot) {
        const QString signal = QString::fromLatin1(name);
        return on ? connection.connect(QString(), path, interface, signal, this, slot)
                  : connection.disconnect(QString(), path, interface, signal, this, slot);
    };
    if (!link(streamObject, kScreenCast + QStringLiteral(".Stream"), "PipeWireStreamAdded",
              SLOT(onStreamAdded(uint))) &&
        on)
        TAVORA_LOG("desktop: cannot follow the screen-cast stream: %s",
                   qPrintable(connection.lastError().message()));
    link(sessionObject, sessionInterface, "Closed", SLOT(onSessionClosed()));
    link(sessionObject, sessionInterface, "SelectionTransfer",
         SLOT(onSelectionTransfer(QString, uint)));
}

void MutterSession::onStreamTimeout() {
    {
        QMutexLocker locker(&lock);
        if (state != State::Started) return;
    }
    refuse(QStringLiteral("no screen-cast stream"));
}

void MutterSession::retryLater() {
    {
        QMutexLocker locker(&lock);
        state = State::Closed;
    }
    TAVORA_LOG("desktop: opening the remote-desktop session again in %d s", retryDelayMs / 1000);
    QTimer::singleShot(retryDelayMs, this, &MutterSession::reopen);
    retryDelayMs = qMin(retryDelayMs * 2, kLongestRetryMs);
}

void MutterSession::stopSession() {
    const QString sessionObject = sessionPath();
    if (sessionObject.isEmpty()) return;
    // A session the compositor closed answers with an error; one it still runs stops.
    call(kRemoteDesktop, sessionObject, kRemoteDesktop + QStringLiteral(".Session"),
         QStringLiteral("Stop"));
}

bool MutterSession::fromCompositor(const QString& owner, const char* what) {
    if (!calledFromDBus()) return true;
    const QString sender = message().service();
    if (!owner.isEmpty() && sender == owner) return true;
    QElapsedTimer& logged = spoofLogged[QByteArray(what)];
    if (!logged.isValid() || logged.elapsed() >= 1000) {
        logged.start();
        TAVORA_LOG("desktop: %s from %s ignored: not the compositor (%s)", what, qPrintable(sender),
                   qPrintable(owner));
    }
    return false;
}

void MutterSession::onSessionClosed() {
    if (!fromCompositor(deskOwner, "Closed")) return;
    onClosed();
}

void MutterSession::reopen() {
    follow(false);
    stopSession();
    {
        QMutexLocker locker(&lock);
        state = State::Opening;
        session.clear();
        stream.clear();
        node = 0;
    }
    open();
}

bool MutterSession::isOpen() const {
    QMutexLocker locker(&lock);
    return state == State::Open;
}

int MutterSession::openCount() const {
    QMutexLocker locker(&lock);
    return opened;
}

quint32 MutterSession::nodeId() const {
    QMutexLocker locker(&lock);
    return node;
}

QString MutterSession::sessionPath() const {
    QMutexLocker locker(&lock);
    return session;
}

QString MutterSession::streamPath() const {
    QMutexLocker locker(&lock);
    return stream;
}

QRect MutterSession::area() const {
    QMutexLocker locker(&lock);
    return monitor;
}

bool MutterSession::notify(const char* method, const QVariantList& args) {
    QString sessionObject;
    {
        QMutexLocker locker(&lock);
        if (state != State::Open) return false;
        sessionObject = session;
    }
    const QDBusMessage reply =
        call(kRemoteDesktop, sessionObject, kRemoteDesktop + QStringLiteral(".Session"),
             QString::fromLatin1(method), args);
    if (reply.type() != QDBusMessage::ErrorMessage) return true;
    TAVORA_LOG("desktop: %s failed: %s", method, qPrintable(reply.errorMessage()));
    return false;
}

bool MutterSession::offerText(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxOffer) return false;
    {
        QMutexLocker locker(&lock);
        offered = std::move(bytes);
    }
    // Each new session of the compositor has its clipboard off.
    const int current = openCount();
    if (clipboardOpening != current && notify("EnableClipboard", {QVariantMap()}))
        clipboardOpening = current;
    if (clipboardOpening != current) return false;
    const QStringList types{QStringLiteral("text/plain;charset=utf-8"),
                            QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain")};
    return notify("SetSelection", {QVariantMap{{QStringLiteral("mime-types"), types}}});
}

void MutterSession::onStreamAdded(uint nodeId) {
    if (!fromCompositor(castOwner, "PipeWireStreamAdded")) return;
    QString streamObject;
    {
        QMutexLocker locker(&lock);
        // One stream per session; a late announcement after a refusal changes nothing.
        if (state != State::Opening && state != State::Started) return;
        if (nodeId == 0) return;
        streamObject = stream;
    }
    const QDBusMessage reply =
        call(kScreenCast, streamObject, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"),
             {kScreenCast + QStringLiteral(".Stream"), QStringLiteral("Parameters")});
    const QVariantMap parameters =
        qdbus_cast<QVariantMap>(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant());
    auto pair = [&](const char* name) {
        const QDBusArgument argument =
            qvariant_cast<QDBusArgument>(parameters.value(QLatin1String(name)));
        int a = 0, b = 0;
        argument.beginStructure();
        argument >> a >> b;
        argument.endStructure();
        return QPoint(a, b);
    };
    const QPoint size = pair("size");
    const QRect area(pair("position"), QSize(size.x(), size.y()));
    {
        QMutexLocker locker(&lock);
        if (state != State::Opening && state != State::Started) return;
        node = nodeId;
        monitor = area;
        state = State::Open;
        ++opened;
    }
    TAVORA_LOG("desktop: remote-desktop session %s, stream %s, PipeWire node %u, monitor %dx%d",
               qPrintable(sessionPath()), qPrintable(streamObject), nodeId, area.width(),
               area.height());
    warmUp(area);
    if (area.isValid()) DesktopStatus::instance()->setMonitorArea(area);
    if (retryDelayMs > 0) {
        retryDelayMs = 0;
        DesktopStatus::instance()->report(QString());
    }
    emit streamAdded();
}

void MutterSession::warmUp(const QRect& area) {
    // A client learns of a new virtual device with its first event and loses it (for
    // touch the whole first contact): a Shift tap, a contact in the bottom right corner
    // of the monitor and a pointer nudge go first, as soon as the session is open and
    // before any client a sender aims at. The pointer comes last, as the compositor
    // leaves the cursor out of the frames after a touch.
    const QString streamObject = streamPath();
    notify("NotifyKeyboardKeysym", {uint(XK_Shift_L), true});
    notify("NotifyKeyboardKeysym", {uint(XK_Shift_L), false});
    notify("NotifyTouchDown", {streamObject, uint(0), double(qMax(0, area.width() - 1)),
                               double(qMax(0, area.height() - 1))});
    notify("NotifyTouchUp", {uint(0)});
    notify("NotifyPointerMotionRelative", {0.0, 0.0});
}

void MutterSession::onClosed() {
    {
        QMutexLocker locker(&lock);
        // Closed and the compositor's name going away may both come for one session.
        if (state == State::Closed || state == State::Refused) return;
        state = State::Closed;
    }
    DesktopStatus::instance()->report(
        QStringLiteral("Screen view and remote control stopped: the desktop closed the "
                       "remote-desktop session."));
    retryDelayMs = kFirstRetryMs;
    retryLater();
}

void MutterSession::onSelectionTransfer(const QString& mimeType, uint serial) {
    Q_UNUSED(mimeType);
    if (!fromCompositor(deskOwner, "SelectionTransfer")) return;
    QByteArray bytes;
    {
        QMutexLocker locker(&lock);
        bytes = offered;
    }
    const QString sessionObject = sessionPath();
    const QDBusMessage reply =
        call(kRemoteDesktop, sessionObject, kRemoteDesktop + QStringLiteral(".Session"),
             QStringLiteral("SelectionWrite"), {serial});
    const QDBusUnixFileDescriptor fd =
        qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0));
    bool written = fd.isValid();
    // The pipe's reader is the compositor; a short text fits its buffer, and a stuck
    // reader only blocks this session thread.
    for (qsizetype at = 0; written && at < bytes.size();) {
        const ssize_t n =
            ::write(fd.fileDescriptor(), bytes.constData() + at, size_t(bytes.size() - at));
        if (n <= 0)
            written = false;
        else
            at += n;
    }
    call(kRemoteDesktop, sessionObject, kRemoteDesktop + QStringLiteral(".Session"),
         QStringLiteral("SelectionWriteDone"), {serial, written});
}

}  // namespace platform
