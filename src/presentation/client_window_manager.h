#pragma once
// One window per sender, created on demand from any thread and kept for the life of
// the process; the windows that show something share the screen in a square grid.
// With multi-screen off only the sender that showed something last stays and the
// others are told to stop and are disconnected.
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QGridLayout;
class QWidget;
class Server;
#include "presentation/senderlinks.h"
class client_window;
class DrawWindow;

class client_window_manager : public QObject {
    Q_OBJECT
public:
    // Created on first use; the first use must be on the GUI thread (start-up).
    static client_window_manager* instance();

    // Never null; callable from any thread, the GUI thread included.
    client_window* getWindow(const QString& ip);
    void setCurrentIp(const QString& ip);
    QString currentIpAddress() const;
    void disconnectClient(const QString& ip);
    void setServer(Server* server);
    // Tests hand in a recording double instead of the orchestrator.
    void setSenderLinks(SenderLinks* links);
    // The annotation board, made with the container as its parent.
    DrawWindow* annotationBoard() const { return board; }

    QWidget* containerWidget() const { return container; }
    QList<client_window*> activeWindowList() const { return activeWindows; }
    int fillerCount() const { return int(fillers.size()); }

    // GUI thread: only `ip`'s window is placed while it shows something; the others
    // stay connected, hidden. An empty address (or `ip`'s window going inactive) brings
    // the grid back.
    void showAlone(const QString& ip);
    QString aloneIp() const { return alone; }
    // GUI thread: ends what `ip` shows the way the grid evicts a sender: it is told to
    // stop, its page hides and it is disconnected.
    void stopSender(const QString& ip);
    // Any thread: `ip` was evicted with multi-screen off and has shown nothing since.
    bool wasEvicted(const QString& ip) const;
    // GUI thread: every window ever made.
    QList<client_window*> allWindowList() const { return allWindows; }

    // Side of the square grid for n placed windows (never fewer cells than windows).
    static int gridSide(int n);

signals:
    void signal_hideWindows();
    // GUI thread: the windows were arranged anew (a page shown or hidden, a sender in
    // or out); views of the room look again at once.
    void roomChanged();

public slots:
    client_window* createWindow(QString ip);
    void updateWindows();
    void hideWindows();

private:
    client_window_manager();
    client_window* findWindow(const QString& ip) const;
    void arrangeWindows();
    void clearArrangement();

    // GUI thread only; appended under `lock`, read by other threads under `lock`.
    QList<client_window*> activeWindows;
    QList<client_window*> allWindows;
    QList<QWidget*> fillers;
    QWidget* container;
    mutable QMutex lock;
    QGridLayout* grid;
    Qt::HANDLE guiThread;
    std::unique_ptr<SenderLinks> serverLinks;
    SenderLinks* links = nullptr;
    QString currentIp;  // guarded by `lock`
    // Senders evicted with multi-screen off; they stay out of the grid, even when it is
    // turned on again, until they show something anew (guarded by `lock`).
    QStringList evicted;
    DrawWindow* board = nullptr;
    int lastSide = 0;
    QString alone;                      // GUI thread
    QList<client_window*> hiddenAlone;  // GUI thread: hidden while `alone` shows
};
