#pragma once
// The desktop portal on a Wayland desktop whose compositor offers no interface of its
// own: which portal sessions the receiver keeps (a screen cast, and input where the
// portal offers remote desktop), the restore token that lets one consent last across
// starts, and the main window's notice line. A dialog is only ever started by
// requestConsent (the operator) or by a stored token at start, never by a sender.
// Everything that talks to the portal runs on a thread of its own.
#include <QMutex>
#include <QObject>

class QThread;

namespace platform {

class PortalSession;

class PortalDesktop : public QObject {
    Q_OBJECT
public:
    // The first call starts asking the portal what it offers and returns at once.
    static PortalDesktop* shared();

    // The session whose stream is the screen picture; null until known, or when the
    // portal offers no screen cast.
    PortalSession* screen() const;
    // The session input goes through; null until known, or without remote desktop.
    PortalSession* input() const;
    // Whether the main window should offer to ask for consent.
    bool consentNeeded() const;
    // Opens every session that is not open; the desktop may show its dialog. Any thread.
    void requestConsent();

signals:
    // From the portal's thread.
    void consentNeededChanged(bool needed);

private slots:
    void probe();
    void refresh();

private:
    PortalDesktop();

    QThread* thread = nullptr;
    mutable QMutex lock;
    PortalSession* screenSession = nullptr;  // guarded by lock, never deleted
    PortalSession* inputSession = nullptr;   // guarded by lock; may be screenSession
    bool needed = false;                     // guarded by lock
};

}  // namespace platform
