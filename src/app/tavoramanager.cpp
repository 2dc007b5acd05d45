/*
 * Carries requests from connection threads to the input injector and to the senders' windows. An
 * input handler takes inputLock, lets current() apply a monitor area noted since the last input,
 * and forwards the event. Window work runs under windowMutex instead, so slow typing does not hold
 * up a page switch. The singleton takes its backends while it is being constructed, so
 * replacements must be handed in before the first instance() call.
 */
#include "app/tavoramanager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include "app/settings.h"
#include "control/inputinjector.h"
#include "platform/desktopsession.h"
#include "platform/platformfactory.h"
#include "presentation/client_window.h"
#include "presentation/client_window_manager.h"

namespace {
// Guards the three variables below. The constructor reads the pending backends without locking
// because instance() already holds this mutex around it.
QMutex creationMutex;
tavoramanager* theInstance = nullptr;
std::unique_ptr<platform::IInputBackend> pendingInput;
std::unique_ptr<platform::ISystemVolume> pendingVolume;
}  // namespace

tavoramanager* tavoramanager::instance() {
    QMutexLocker lock(&creationMutex);
    if (!theInstance) theInstance = new tavoramanager();
    return theInstance;
}

// Only parks the backends for the constructor to take. Once the singleton exists, nothing reads
// them again.
void tavoramanager::useBackends(std::unique_ptr<platform::IInputBackend> in,
                                std::unique_ptr<platform::ISystemVolume> vol) {
    QMutexLocker lock(&creationMutex);
    pendingInput = std::move(in);
    pendingVolume = std::move(vol);
}

tavoramanager::tavoramanager() {
    // A null pending backend means none was supplied, and the platform's own is made. Each of the
    // two is decided separately.
    input = pendingInput ? std::move(pendingInput) : platform::makeInputBackend();
    volume = pendingVolume ? std::move(pendingVolume) : platform::makeSystemVolume();
    // A desktop session may learn its monitor later, on a thread of its own; the GUI
    // thread only notes it, the next input applies it.
    platform::DesktopStatus* status = platform::DesktopStatus::instance();
    connect(status, &platform::DesktopStatus::monitorAreaChanged, this,
            &tavoramanager::noteMonitorArea, Qt::QueuedConnection);
    // The backend's own rectangle is the fallback for when there is no GUI or this runs on another
    // thread.
    desktop = input->desktopRect();
    // The primary screen is the desktop when the GUI is up and we are on its thread.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (gui && QThread::currentThread() == gui->thread() && QGuiApplication::primaryScreen()) {
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        // QRect::right() is left + width - 1, while DesktopRect gets exclusive edges here: a
        // screen 1920 wide at 0 has right() 1919 and is stored as 1920.
        desktop = {g.left(), g.top(), g.right() + 1, g.bottom() + 1};
    }
    // An area that was known before the connection sends no signal, so it is read once here.
    // Reading after connecting means a change in between is not lost.
    if (status->monitorArea().isValid()) noteMonitorArea(status->monitorArea());
    // The injector is first made here, after the desktop is known. An area noted just above stays
    // pending until the first current().
    resetInputState();
}

// Takes areaLock only, so the caller does not wait for input in progress under inputLock. A later
// area overwrites one not yet applied.
void tavoramanager::noteMonitorArea(const QRect& area) {
    QMutexLocker lock(&areaLock);
    pendingArea = {area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    areaPending = true;
}

// The caller must hold inputLock, which protects desktop and the injector. areaLock is taken
// inside it and not the other way round, which rules out a deadlock between the two.
InputInjector* tavoramanager::current() {
    QMutexLocker lock(&areaLock);
    if (areaPending) {
        areaPending = false;
        desktop = pendingArea;
        injector->setDesktop(desktop);
    }
    return injector.get();
}

// The replacement keeps the backends and the current desktop, and loses only what the old injector
// remembered. A pointer from current() is invalid afterwards, so it must not be kept past the
// lock.
void tavoramanager::resetInputState() {
    QMutexLocker lock(&inputLock);
    injector = std::make_unique<InputInjector>(input.get(), volume.get(), desktop,
                                               [] { return qint64(settings::tickCountMs()); });
}

tavoramanager::~tavoramanager() = default;

void tavoramanager::handleTouchEvent(const TouchEvent& event) {
    QMutexLocker lock(&inputLock);
    current()->handleTouchEvent(event);
}

void tavoramanager::handleMirrorTouch(const TouchEvent& event) {
    QMutexLocker lock(&inputLock);
    current()->handleMirrorTouch(event);
}

void tavoramanager::handleSlide(const TouchEvent& event, bool vertical) {
    QMutexLocker lock(&inputLock);
    current()->handleSlide(event, vertical);
}

void tavoramanager::handleLongPress(const TouchEvent& event) {
    QMutexLocker lock(&inputLock);
    current()->handleLongPress(event);
}

void tavoramanager::handleGyro(float x, float y, int button) {
    QMutexLocker lock(&inputLock);
    current()->handleGyro(x, y, button);
}

void tavoramanager::handleKeyEvent(int code) {
    QMutexLocker lock(&inputLock);
    current()->handleKeyEvent(code);
}

// Works in three steps that each take inputLock anew: turn the words into text, type it in
// portions, then report the end. Empty text skips the last two. Another sender's events may fall
// between portions.
void tavoramanager::handleContent(const QStringList& words) {
    QString text;
    {
        QMutexLocker lock(&inputLock);
        text = current()->contentText(words);
    }
    if (text.isEmpty()) return;
    // The lock is taken per few characters, so other senders' input goes on meanwhile;
    // the backend prepares keys for several characters at once.
    const QList<uint> codePoints = text.toUcs4();
    // Counting in code points keeps a surrogate pair from being split between turns. A text of 70
    // is typed as 32, 32 and 6.
    for (qsizetype at = 0; at < codePoints.size(); at += kTypedPerTurn) {
        std::u32string part;
        for (qsizetype i = at; i < codePoints.size() && i < at + kTypedPerTurn; ++i)
            part.push_back(char32_t(codePoints.at(i)));
        QMutexLocker lock(&inputLock);
        current()->typeText(part);
    }
    QMutexLocker lock(&inputLock);
    current()->textDone();
}

void tavoramanager::setInputMode(int mode) {
    QMutexLocker lock(&inputLock);
    current()->setInputMode(mode);
}

client_window* tavoramanager::window(const QString& peer) {
    const QString ip = peer.mid(peer.lastIndexOf(QLatin1Char(':')) + 1);
    return client_window_manager::instance()->getWindow(ip);
}

// windowMutex is not recursive, so a caller that already holds mediaMutex() must not call this.
// window() takes no lock itself and can be used there.
void tavoramanager::openContent(const QString& peer, const QString& type, const QString& url) {
    QMutexLocker lock(&windowMutex);
    client_window* w = window(peer);
    if (type.startsWith(QLatin1String("video/"))) {
        w->changeToWidget(client_window::Video);
        w->openMedia(type, url);
    } else if (type.startsWith(QLatin1String("audio/"))) {
        w->changeToWidget(client_window::Audio);
        w->openMedia(type, url);
    } else if (type.startsWith(QLatin1String("image/"))) {
        w->changeToWidget(client_window::Image);
        w->openImage(url);
    } else {
        emit client_window_manager::instance()->signal_hideWindows();
        w->changeToWidget(client_window::File);
        w->openFile(url);
    }
}

// Hands the picture over without switching the page.
void tavoramanager::deliverPicture(const QString& peer, const QByteArray& picture, int rotation) {
    QMutexLocker lock(&windowMutex);
    window(peer)->imageSetData(picture, rotation);
}
