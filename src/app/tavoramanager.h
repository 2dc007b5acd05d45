#pragma once
// The process-wide bridge between the network side and the rest of the receiver:
// system input for all senders (serialised by one input lock), the lock that makes a
// sender's window lookup plus page switch atomic, and the signals the main window
// listens to. Created on first use, never destroyed.
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/fairmutex.h"
#include "control/touchevent.h"
#include "platform/inputbackend.h"

class InputInjector;
class client_window;

class tavoramanager : public QObject {
    Q_OBJECT
public:
    static tavoramanager* instance();
    // Tests and fuzzers: backends for the singleton, only before its first use.
    static void useBackends(std::unique_ptr<platform::IInputBackend> input,
                            std::unique_ptr<platform::ISystemVolume> volume);

    void handleTouchEvent(const TouchEvent& event);
    void handleMirrorTouch(const TouchEvent& event);
    void handleSlide(const TouchEvent& event, bool vertical);
    void handleLongPress(const TouchEvent& event);
    void handleGyro(float x, float y, int button);
    void handleKeyEvent(int code);
    void handleContent(const QStringList& words);
    // Characters of a CONTENT text typed per turn of the input lock.
    static constexpr qsizetype kTypedPerTurn = 32;
    void setInputMode(int mode);
    // Forgets every sender's gesture and text state (fuzzing starts each input afresh).
    void resetInputState();

    // Held around a window lookup and the page switch that follows it.
    QMutex& mediaMutex() { return windowMutex; }

    platform::ISystemVolume* systemVolume() const { return volume.get(); }

    // The window of a sender (address text; an IPv6-mapped form counts by its IPv4
    // part), created when needed. Any thread.
    client_window* window(const QString& peer);
    // Shows content by type on the sender's window: video/, audio/, image/ pages, or
    // (anything else) every window hidden and the file handed to the file receiver.
    // Lookup, page switch and player call under the media mutex.
    void openContent(const QString& peer, const QString& type, const QString& url);
    // A picture the sender pushed over UDP, for its image page (media mutex).
    void deliverPicture(const QString& peer, const QByteArray& picture, int rotation);

signals:
    void notify_updateUI();
    void Hello(QString value);

private:
    tavoramanager();
    ~tavoramanager() override;
    void noteMonitorArea(const QRect& area);
    // The injector with the latest monitor area applied; under the input lock.
    InputInjector* current();

    std::unique_ptr<platform::IInputBackend> input;
    std::unique_ptr<platform::ISystemVolume> volume;
    std::unique_ptr<InputInjector> injector;
    platform::DesktopRect desktop;  // under the input lock
    // Every input operation, from any connection thread; handed over in the order of
    // arrival, so a sender typing a long text takes turns with the others.
    FairMutex inputLock;
    // A monitor area the desktop session told, for the next input; never held across
    // anything slower than a copy (the GUI thread takes it).
    QMutex areaLock;
    platform::DesktopRect pendingArea;  // guarded by areaLock
    bool areaPending = false;           // guarded by areaLock
    QMutex windowMutex;
};
