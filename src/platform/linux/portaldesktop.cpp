/*
 * Asks the portal what it offers, creates one or two sessions to match, and turns their states
 * into a notice line, a stored restore token, a monitor area and a consent flag. shared queues
 * probe to the object's own thread; probe publishes the sessions and opens the screen session if a
 * token is stored. After that the sessions' changed signals queue refresh on the same thread.
 * Other threads reach the session pointers and the flag through accessors that take the lock, and
 * must expect null sessions until probe has published them.
 */
#include "platform/linux/portaldesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>

#include "app/config.h"
#include "app/settings.h"
#include "platform/desktopsession.h"
#include "platform/linux/portalsession.h"

namespace platform {
namespace {
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// A portal that is not running yet is started by the bus first.
constexpr int kProbeTimeoutMs = 25000;
constexpr uint kMinScreenCastVersion = 4;  // restore tokens
constexpr uint kMinPersistentRemoteDesktop = 2;
// One bit for each kind of device, so a value of 3 stands for keyboard and pointer without touch.
constexpr uint kKeyboard = 1, kPointer = 2, kTouchscreen = 4;

const QString kNoInterface = QStringLiteral(
    "Screen view and remote control do not work: this Wayland desktop offers no "
    "remote-desktop or screen-cast interface.");

// 0 when the portal lacks the interface.
uint portalProperty(const QString& interface, const QString& name) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    message.setArguments({interface, name});
    const QDBusMessage reply =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tavora-portal"))
            .call(message, QDBus::Block, kProbeTimeoutMs);
    // An error and a timeout also read as 0, so a portal that answers too late counts as one
    // without the interface.
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) return 0;
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
}

// True for the states from which open would start a new attempt. A session that is opening or open
// wants nothing, and neither does a missing one.
bool wanting(const PortalSession* session) {
    if (!session) return false;
    const PortalSession::State state = session->state();
    return state == PortalSession::State::Idle || state == PortalSession::State::Refused ||
           state == PortalSession::State::Closed;
}
}  // namespace

PortalDesktop* PortalDesktop::shared() {
    // The static's initializer runs once even if several threads make the first call together. The
    // object is not deleted afterwards, so the pointer stays valid.
    static PortalDesktop* desktop = [] {
        auto* made = new PortalDesktop();
        // Queued because probe blocks on the bus; it runs on the portal's thread while the caller
        // goes on.
        QMetaObject::invokeMethod(made, &PortalDesktop::probe, Qt::QueuedConnection);
        return made;
    }();
    return desktop;
}

PortalDesktop::PortalDesktop() {
    thread = new QThread();
    thread->setObjectName(QStringLiteral("desktop-portal"));
    // Must come before anything is queued to this object, as queued calls run on the thread the
    // object belongs to.
    moveToThread(thread);
    thread->start();
}

PortalSession* PortalDesktop::screen() const {
    QMutexLocker locker(&lock);
    // The pointer is used after the lock is released, which works because sessions are not
    // deleted.
    return screenSession;
}

PortalSession* PortalDesktop::input() const {
    QMutexLocker locker(&lock);
    return inputSession;
}

bool PortalDesktop::consentNeeded() const {
    QMutexLocker locker(&lock);
    return needed;
}

void PortalDesktop::requestConsent() {
    PortalSession* cast = screen();
    PortalSession* remote = input();
    TAVORA_LOG("desktop portal: consent asked from the main window");
    // Without a token there is no earlier consent to restore, so the desktop may ask the operator.
    // The lock is not held here, since open emits a signal whose receivers may call the accessors.
    if (wanting(cast)) cast->open(QString());
    if (remote != cast && wanting(remote)) remote->open(QString());
}

void PortalDesktop::probe() {
    const uint castVersion = portalProperty(QStringLiteral("org.freedesktop.portal.ScreenCast"),
                                            QStringLiteral("version"));
    // Version 0 and versions 1 to 3 both end here: no session is made, the accessors keep
    // returning null and consentNeeded stays false.
    if (castVersion < kMinScreenCastVersion) {
        if (castVersion > 0)
            TAVORA_LOG("desktop portal: screen cast version %u cannot keep a consent", castVersion);
        DesktopStatus::instance()->report(kNoInterface);
        return;
    }
    const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
    const uint remoteVersion = portalProperty(remoteDesktop, QStringLiteral("version"));
    // The mask drops device kinds this code does not know: 11 becomes 3. The result is 0 without
    // the remote-desktop interface.
    const uint devices =
        remoteVersion ? portalProperty(remoteDesktop, QStringLiteral("AvailableDeviceTypes")) &
                            (kKeyboard | kPointer | kTouchscreen)
                      : 0;
    TAVORA_LOG("desktop portal: screen cast version %u, remote desktop version %u (devices %u)",
               castVersion, remoteVersion, devices);

    PortalSession::Options cast;
    cast.persist = true;
    PortalSession* screenOne = nullptr;
    PortalSession* inputOne = nullptr;
    // Devices 3 at remote version 2 give one session for both uses; at version 1 they give two.
    // Without devices there is a screen cast alone, and input stays null.
    if (devices != 0) {
        PortalSession::Options remote;
        remote.remoteDesktop = true;
        remote.deviceTypes = devices;
        if (remoteVersion >= kMinPersistentRemoteDesktop) {
            // One session for both, restorable through its devices.
            remote.persist = remote.devicesPersist = true;
            screenOne = inputOne = new PortalSession(remote, thread);
        } else {
            // This portal cannot restore a remote-desktop session: the screen cast is a
            // session of its own that can, and input asks each time.
            screenOne = new PortalSession(cast, thread);
            inputOne = new PortalSession(remote, thread);
        }
    } else {
        screenOne = new PortalSession(cast, thread);
    }
    // Connected before the open below, so that the first change of state is not missed.
    for (PortalSession* s : {screenOne, inputOne})
        if (s)
            connect(s, &PortalSession::changed, this, &PortalDesktop::refresh,
                    Qt::QueuedConnection);
    {
        QMutexLocker locker(&lock);
        screenSession = screenOne;
        inputSession = inputOne;
    }
    const QString stored = settings::portalRestoreToken();
    if (!stored.isEmpty()) {
        TAVORA_LOG("desktop portal: restoring the screen session a previous consent allowed");
        // Just the screen session is restored. If it also carries input, input comes back with it;
        // a separate input session waits for requestConsent.
        screenOne->open(stored);
    }
    // Without a stored token no session has changed yet, so this call is what first reports the
    // need for consent.
    refresh();
}

void PortalDesktop::refresh() {
    PortalSession* cast = screen();
    PortalSession* remote = input();
    if (!cast) return;
    const PortalSession::State castState = cast->state();
    // The token of the last grant opens the next start's session; a refused or ended
    // session leaves none, so that no dialog appears at start unasked.
    if (castState == PortalSession::State::Open) {
        // Compared first, so an unchanged token is not written again. A grant that brought no
        // token clears the stored one, and the next start then opens nothing by itself.
        const QString granted = cast->restoreToken();
        if (granted != settings::portalRestoreToken()) settings::setPortalRestoreToken(granted);
    } else if (castState == PortalSession::State::Refused ||
               castState == PortalSession::State::Closed) {
        if (!settings::portalRestoreToken().isEmpty()) settings::setPortalRestoreToken(QString());
    }

    const bool screenWorks = castState == PortalSession::State::Open;
    const bool inputWorks = remote && remote->state() == PortalSession::State::Open;
    QString line;
    if (!screenWorks || (remote && !inputWorks)) {
        // With the screen open and a separate input session idle, both is false and the line
        // begins "Remote control needs your consent". With no input session at all, a screen that
        // is not open speaks for both.
        const bool both = !screenWorks && (!remote || !inputWorks);
        const QString what = both           ? QStringLiteral("Screen view and remote control")
                             : !screenWorks ? QStringLiteral("Screen view")
                                            : QStringLiteral("Remote control");
        // The state of the session that does not work (the screen's first).
        const PortalSession::State state = !screenWorks ? castState : remote->state();
        switch (state) {
            case PortalSession::State::Idle:
                line = QStringLiteral(
                           "%1 %2 your consent: press \u201cAllow screen view and "
                           "remote control\u201d.")
                           .arg(what, both ? QStringLiteral("need") : QStringLiteral("needs"));
                break;
            case PortalSession::State::Opening:
                line = QStringLiteral("%1 %2 for the desktop's consent.")
                           .arg(what, both ? QStringLiteral("wait") : QStringLiteral("waits"));
                break;
            case PortalSession::State::Refused:
                line = QStringLiteral(
                           "%1 %2 not work: the desktop's consent was refused or "
                           "cancelled.")
                           .arg(what, both ? QStringLiteral("do") : QStringLiteral("does"));
                break;
            case PortalSession::State::Closed:
                line =
                    QStringLiteral("%1 stopped: the desktop ended the shared session.").arg(what);
                break;
            case PortalSession::State::Open:
                break;
        }
    }
    DesktopStatus::instance()->report(line);
    // Input is placed on the monitor of the session it goes through.
    if (inputWorks && remote->area().isValid())
        DesktopStatus::instance()->setMonitorArea(remote->area());
    else if (screenWorks && cast->area().isValid())
        DesktopStatus::instance()->setMonitorArea(cast->area());

    // A separate input session that was refused keeps this true even while the screen works, so
    // consent can be asked for again.
    const bool now = wanting(cast) || (remote != cast && wanting(remote));
    {
        QMutexLocker locker(&lock);
        if (needed == now) return;
        needed = now;
    }
    // Emitted after the lock is released: a directly connected receiver that calls consentNeeded
    // would otherwise deadlock on the non-recursive mutex.
    emit consentNeededChanged(now);
}

}  // namespace platform
