/*
 * Drives one screen-cast or remote-desktop session through the portal's chain of requests. open
 * queues begin, which sends CreateSession; each good answer in onResponse then sends the next
 * step, until the answer to Start reaches started, which publishes the stream. Failures and the
 * desktop's own closing end in finish, after which open may be called again. The step, request
 * path, session handle and owner belong to the session's thread and are used without the lock,
 * while the values other threads read are guarded by it.
 */
#include "platform/linux/portalsession.h"

#include <fcntl.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QPoint>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include "app/config.h"

namespace platform {
namespace {
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
constexpr int kCallTimeoutMs = 5000;
// Every step but Start is answered without asking anyone.
constexpr int kStepTimeoutMs = 30000;
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;
constexpr qsizetype kMaxToken = 4096;

// A connection of its own: the shared session connection delivers on the GUI thread.
QDBusConnection bus() {
    // Kept for the life of the process, because request paths are built from this connection's bus
    // name and the steps of a session must come from the same connection.
    static const QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tavora-portal"));
    return connection;
}

// Blocks the calling thread for up to five seconds. A timeout comes back as an error message like
// other failures, so callers test the type of the reply.
QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(kPortal, path, interface, method);
    message.setArguments(args);
    return bus().call(message, QDBus::Block, kCallTimeoutMs);
}

// The request and session objects the portal makes for us are named after our
// connection and a token of ours.
QString senderPart() {
    // A bus name such as ":1.42" becomes "1_42", the form the portal uses in its object paths.
    QString name = bus().baseService();
    if (name.startsWith(QLatin1Char(':'))) name.remove(0, 1);
    return name.replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString newToken() {
    // The number is written in hexadecimal, so 255 would give "tavoraff", and the token holds just
    // characters that an object path allows.
    return QStringLiteral("tavora%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
}

QPoint pairOf(const QVariant& value) {
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    int a = 0, b = 0;
    // A missing property or one of another type gives the point 0,0 instead of being read as a
    // pair.
    if (argument.currentType() != QDBusArgument::StructureType) return {};
    argument.beginStructure();
    argument >> a >> b;
    argument.endStructure();
    return {a, b};
}
}  // namespace

PortalSession::PortalSession(const Options& options, QThread* thread) : options(options) {
    // From here on, queued calls and timers of this object run on the given thread, which must
    // have an event loop for the chain to advance.
    moveToThread(thread);
}

void PortalSession::open(const QString& restoreToken) {
    {
        QMutexLocker locker(&lock);
        // Test and change happen under one lock, so of two callers at the same time just one
        // starts the session. A refused or closed session passes and is tried again.
        if (current == State::Opening || current == State::Open) return;
        current = State::Opening;
    }
    emit changed();
    // Queued because begin blocks on the bus and touches the step state, which belongs to the
    // session's thread.
    QMetaObject::invokeMethod(this, "begin", Qt::QueuedConnection, Q_ARG(QString, restoreToken));
}

PortalSession::State PortalSession::state() const {
    QMutexLocker locker(&lock);
    return current;
}

bool PortalSession::isOpen() const {
    QMutexLocker locker(&lock);
    return current == State::Open;
}

// 0 once the session has ended, as finish resets it.
quint32 PortalSession::nodeId() const {
    QMutexLocker locker(&lock);
    return node;
}

// Goes up by one at each successful opening and is not reset at the end, so a reader can tell a
// new stream from the previous one even if the node number repeats.
quint64 PortalSession::generation() const {
    QMutexLocker locker(&lock);
    return serial;
}

// The area and the restore token outlive the session, since finish does not clear them. They
// describe a live session just while the state is Open.
QRect PortalSession::area() const {
    QMutexLocker locker(&lock);
    return monitor;
}

QString PortalSession::restoreToken() const {
    QMutexLocker locker(&lock);
    return token;
}

int PortalSession::openPipeWireRemote() {
    QString session;
    {
        QMutexLocker locker(&lock);
        if (current != State::Open) return -1;
        // Copied so that the lock is free during the blocking call; otherwise threads that merely
        // read the state would wait for the portal.
        session = handle;
    }
    const QDBusMessage reply = call(kPortalPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"),
                                    {QVariant::fromValue(QDBusObjectPath(session)), QVariantMap()});
    // value(0) yields an invalid variant for an empty reply, so the descriptor is then invalid and
    // the test below catches it.
    const QDBusUnixFileDescriptor fd =
        qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0));
    if (reply.type() == QDBusMessage::ErrorMessage || !fd.isValid()) {
        TAVORA_LOG("desktop portal: no PipeWire connection for the screen cast: %s",
                   qPrintable(reply.errorMessage()));
        return -1;
    }
    // The descriptor object closes its copy; the caller owns this one.
    return ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

bool PortalSession::notify(const char* method, const QVariantList& args) {
    // Devices the operator did not allow are not asked for on every event.
    const QLatin1String name(method);
    // The bits are those of the device types: keyboard 1, pointer 2, and 4 for touch, which takes
    // any other method name. With just the keyboard granted, "NotifyPointerMotion" maps to 2 and
    // returns false without a bus call.
    const uint device = name.startsWith(QLatin1String("NotifyKeyboard"))  ? 1
                        : name.startsWith(QLatin1String("NotifyPointer")) ? 2
                                                                          : 4;
    QString session;
    {
        QMutexLocker locker(&lock);
        if (current != State::Open || !options.remoteDesktop || !(devices & device)) return false;
        session = handle;
    }
    // The Notify methods take the session handle and an options map first, so callers pass just
    // what follows these two.
    QVariantList all{QVariant::fromValue(QDBusObjectPath(session)), QVariantMap()};
    all += args;
    const QDBusMessage reply = call(kPortalPath, kRemoteDesktop, QString::fromLatin1(method), all);
    if (reply.type() != QDBusMessage::ErrorMessage) return true;
    TAVORA_LOG("desktop portal: %s failed: %s", method, qPrintable(reply.errorMessage()));
    // A failed event does not end the session; the next one is tried as usual.
    return false;
}

QString PortalSession::portalOwner() const {
    // Gives the unique bus name, such as ":1.7", of the process that holds the portal's name.
    // Signals carry the unique name as their sender, which is why the handlers compare against it.
    QDBusConnectionInterface* daemon = bus().interface();
    return daemon ? daemon->serviceOwner(kPortal).value() : QString();
}

void PortalSession::begin(const QString& restoreToken) {
    // The same limit as in started, which keeps no longer token, so one that was stored from a
    // grant passes whole.
    pendingToken = restoreToken.left(kMaxToken);
    sessionHandle.clear();
    // Read anew at each opening, because a restarted portal has another unique name.
    owner = portalOwner();
    if (owner.isEmpty()) return finish(State::Refused, QStringLiteral("no desktop portal"));
    const QString iface = options.remoteDesktop ? kRemoteDesktop : kScreenCast;
    request(iface, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), newToken()}}, Step::CreateSession);
}

bool PortalSession::request(const QString& interface, const QString& method, QVariantList args,
                            QVariantMap requestOptions, Step next) {
    // A fresh token for each request gives it a path of its own, so an answer to an earlier step
    // cannot pass for this one.
    const QString handleToken = newToken();
    requestOptions.insert(QStringLiteral("handle_token"), handleToken);
    requestPath =
        kPortalPath + QStringLiteral("/request/") + senderPart() + QLatin1Char('/') + handleToken;
    // Listening before the call: the answer may come before the call returns.
    QDBusConnection connection = bus();
    const char* slot = SLOT(onResponse(uint, QVariantMap, QDBusMessage));
    connection.connect(QString(), requestPath, kRequest, QStringLiteral("Response"), this, slot);
    // Set before the call, since onResponse ignores answers while no step is awaited.
    step = next;
    // The options map is the last argument of the portal methods used here, so callers pass it
    // apart from the others.
    args.append(requestOptions);
    const QDBusMessage reply = call(kPortalPath, interface, method, args);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
        connection.disconnect(QString(), requestPath, kRequest, QStringLiteral("Response"), this,
                              slot);
        // Cleared before finish, which would otherwise disconnect the same listener again.
        step = Step::None;
        finish(State::Refused, QStringLiteral("%1: %2").arg(method, reply.errorMessage()));
        return false;
    }
    // Older portals name the request otherwise.
    const QString returned = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    // The returned path is the one the portal will answer on, so the listener moves there and
    // later checks compare against it.
    if (!returned.isEmpty() && returned != requestPath) {
        connection.disconnect(QString(), requestPath, kRequest, QStringLiteral("Response"), this,
                              slot);
        requestPath = returned;
        connection.connect(QString(), requestPath, kRequest, QStringLiteral("Response"), this,
                           slot);
    }
    // Only Start waits for a person.
    if (next != Step::Start) {
        // Timers are not cancelled but outdated by number: the first request arms a timer with 1,
        // the next raises the count to 2, and timer 1 then finds a mismatch and does nothing.
        const quint64 mine = ++stepSerial;
        QTimer::singleShot(kStepTimeoutMs, this, [this, mine] { onStepTimeout(mine); });
    } else {
        // Raised here as well, so the timer of the step before cannot end the wait for the
        // operator.
        ++stepSerial;
    }
    return true;
}

void PortalSession::onStepTimeout(quint64 which) {
    // The number still matches when the step was answered and no request followed; the step is
    // then None and the timer has nothing to end.
    if (which != stepSerial || step == Step::None) return;
    bus().disconnect(QString(), requestPath, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    step = Step::None;
    finish(State::Refused, QStringLiteral("the desktop portal did not answer"));
}

void PortalSession::onResponse(uint code, const QVariantMap& results, const QDBusMessage& message) {
    // Anyone on the bus may send a signal; only the portal's answers count.
    if (message.service() != owner || message.path() != requestPath || step == Step::None) return;
    // A request is answered once, so its listener goes with the first answer; the next step
    // listens on a path of its own.
    bus().disconnect(QString(), requestPath, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    // Saved and cleared first, because the cases below set the next step through request, and
    // finish takes a step still set for an answer still awaited.
    const Step answered = step;
    step = Step::None;
    // Any code but 0 ends the chain. If the session already exists, finish closes it with the
    // portal.
    if (code != 0)
        return finish(State::Refused, code == 1 ? QStringLiteral("consent refused")
                                                : QStringLiteral("the desktop portal refused"));
    const QString rdOrCast = options.remoteDesktop ? kRemoteDesktop : kScreenCast;
    // Remote desktop goes through CreateSession, SelectDevices, SelectSources and Start; a plain
    // screen cast has no devices to select and skips the second step.
    switch (answered) {
        case Step::CreateSession: {
            const QVariant value = results.value(QStringLiteral("session_handle"));
            // The handle is accepted both as an object path and as a plain string.
            sessionHandle = value.canConvert<QDBusObjectPath>()
                                ? qvariant_cast<QDBusObjectPath>(value).path()
                                : value.toString();
            if (sessionHandle.isEmpty())
                return finish(State::Refused, QStringLiteral("no session"));
            // Connected before the remaining steps, since the desktop can end the session while
            // its dialog is still up.
            bus().connect(QString(), sessionHandle, kSession, QStringLiteral("Closed"), this,
                          SLOT(onClosed(QVariantMap, QDBusMessage)));
            if (options.remoteDesktop) {
                QVariantMap select{{QStringLiteral("types"), options.deviceTypes}};
                // The token travels with the persist mode, and just here for a remote-desktop
                // session. Without a token the desktop is still asked to keep the consent it is
                // about to get.
                if (options.persist && options.devicesPersist) {
                    select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
                    if (!pendingToken.isEmpty())
                        select.insert(QStringLiteral("restore_token"), pendingToken);
                }
                request(kRemoteDesktop, QStringLiteral("SelectDevices"),
                        {QVariant::fromValue(QDBusObjectPath(sessionHandle))}, select,
                        Step::SelectDevices);
                return;
            }
            [[fallthrough]];
        }
        case Step::SelectDevices: {
            // Asks for a single whole monitor, with the cursor drawn into the picture.
            QVariantMap select{{QStringLiteral("types"), kSourceMonitor},
                               {QStringLiteral("multiple"), false},
                               {QStringLiteral("cursor_mode"), kCursorEmbedded}};
            // A remote-desktop session persists through its devices, if at all.
            if (options.persist && !options.remoteDesktop) {
                select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
                if (!pendingToken.isEmpty())
                    select.insert(QStringLiteral("restore_token"), pendingToken);
            }
            // Goes to the screen-cast interface for both kinds, as a remote-desktop session gets
            // its stream by selecting sources there.
            request(kScreenCast, QStringLiteral("SelectSources"),
                    {QVariant::fromValue(QDBusObjectPath(sessionHandle))}, select,
                    Step::SelectSources);
            return;
        }
        case Step::SelectSources:
            // Start belongs to the interface that created the session, unlike the source selection
            // before it.
            request(rdOrCast, QStringLiteral("Start"),
                    {QVariant::fromValue(QDBusObjectPath(sessionHandle)), QString()}, {},
                    Step::Start);
            return;
        case Step::Start:
            return started(results);
        case Step::None:
            return;
    }
}

void PortalSession::started(const QVariantMap& results) {
    quint32 streamNode = 0;
    QRect area;
    const QDBusArgument streams =
        qvariant_cast<QDBusArgument>(results.value(QStringLiteral("streams")));
    // If the streams are missing or of another type, the node stays 0 and the session is refused
    // below.
    if (streams.currentType() == QDBusArgument::ArrayType) {
        streams.beginArray();
        while (!streams.atEnd()) {
            uint id = 0;
            QVariantMap properties;
            streams.beginStructure();
            streams >> id >> properties;
            streams.endStructure();
            // The entry is read in full before it is skipped, as the reader must pass it to reach
            // the next. With nodes 42 and 57, 42 is kept.
            if (streamNode != 0) continue;  // one monitor was asked for
            streamNode = id;
            // Without a size the area is 0 by 0 and so not valid; PortalDesktop tests for that
            // before it uses the area.
            const QPoint size = pairOf(properties.value(QStringLiteral("size")));
            area = QRect(pairOf(properties.value(QStringLiteral("position"))),
                         QSize(size.x(), size.y()));
        }
        streams.endArray();
    }
    if (streamNode == 0) return finish(State::Refused, QStringLiteral("no screen-cast stream"));
    // The operator may allow fewer devices than were asked for, and bits that were not asked for
    // are dropped: a grant of 7 for a request of 3 leaves 3.
    const uint grantedDevices =
        results.value(QStringLiteral("devices")).toUInt() & options.deviceTypes;
    // Not a failure: the picture works without input, and notify turns events away.
    if (options.remoteDesktop && grantedDevices == 0)
        TAVORA_LOG("desktop portal: the session grants no input device");
    QString granted = results.value(QStringLiteral("restore_token")).toString();
    // Dropped whole, since a shortened token would not match the one the portal issued. The
    // session still opens but leaves nothing to restore.
    if (granted.size() > kMaxToken) granted.clear();
    {
        // Set under one lock together with the state, so a thread that sees Open finds the values
        // of this opening.
        QMutexLocker locker(&lock);
        handle = sessionHandle;
        node = streamNode;
        monitor = area;
        token = granted;
        devices = grantedDevices;
        ++serial;
        current = State::Open;
    }
    TAVORA_LOG("desktop portal: %s session %s open, PipeWire node %u, monitor %dx%d%s",
               options.remoteDesktop ? "remote-desktop" : "screen-cast", qPrintable(sessionHandle),
               streamNode, area.width(), area.height(), granted.isEmpty() ? "" : ", restorable");
    // After the state is Open, because notify refuses to send before that, and ahead of the
    // signal, so listeners hear of the session once the warm-up has been sent.
    if (options.remoteDesktop) warmUp(streamNode, area);
    emit changed();
}

void PortalSession::warmUp(quint32 streamNode, const QRect& area) {
    // A client learns of a new virtual device with its first event and loses it: a
    // Shift tap, a contact in the monitor's bottom right corner and a pointer nudge go
    // first, before any client a sender aims at. The pointer last, as the compositor
    // leaves the cursor out of the frames after a touch.
    notify("NotifyKeyboardKeysym", {int(0xffe1), uint(1)});  // Shift_L
    notify("NotifyKeyboardKeysym", {int(0xffe1), uint(0)});
    // The last pixel counted from the stream's origin: 1919,1079 on a monitor of 1920 by 1080. An
    // unknown size gives 0,0 instead of a negative position.
    notify("NotifyTouchDown", {streamNode, uint(0), double(qMax(0, area.width() - 1)),
                               double(qMax(0, area.height() - 1))});
    notify("NotifyTouchUp", {uint(0)});
    // A motion of zero is a pointer event that leaves the cursor where it is.
    notify("NotifyPointerMotion", {0.0, 0.0});
}

void PortalSession::onClosed(const QVariantMap& details, const QDBusMessage& message) {
    Q_UNUSED(details);
    // finish clears the handle, so a signal that arrives after the session has ended no longer
    // matches.
    if (message.service() != owner || message.path() != sessionHandle) return;
    bus().disconnect(QString(), sessionHandle, kSession, QStringLiteral("Closed"), this,
                     SLOT(onClosed(QVariantMap, QDBusMessage)));
    finish(State::Closed, QStringLiteral("the desktop closed the session"));
}

// The single way out for a session that failed or ended. It drops the listeners first, then gives
// the session back, and changes the shared state last, so a new open cannot start while the old
// one is being undone.
void PortalSession::finish(State to, const QString& why) {
    // An answer still awaited (the session closed while its dialog was up) comes too late.
    if (step != Step::None) {
        bus().disconnect(QString(), requestPath, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
        step = Step::None;
    }
    // A session the portal made but did not open for us is given back.
    if (to == State::Refused && !sessionHandle.isEmpty()) {
        bus().disconnect(QString(), sessionHandle, kSession, QStringLiteral("Closed"), this,
                         SLOT(onClosed(QVariantMap, QDBusMessage)));
        // The reply is ignored, as the session is dropped here whatever the portal says. After
        // State::Closed the desktop has already ended it, and no call is made.
        call(sessionHandle, kSession, QStringLiteral("Close"), {});
    }
    sessionHandle.clear();
    {
        QMutexLocker locker(&lock);
        // The granted devices stay as they were, because notify tests the state before it looks at
        // them.
        current = to;
        handle.clear();
        node = 0;
    }
    TAVORA_LOG("desktop portal: %s session %s: %s",
               options.remoteDesktop ? "remote-desktop" : "screen-cast",
               to == State::Closed ? "closed" : "not opened", qPrintable(why));
    // Emitted without the lock, since a directly connected receiver that reads the state would
    // otherwise deadlock.
    emit changed();
}

}  // namespace platform
