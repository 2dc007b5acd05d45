#pragma once
// One window per sender, created on demand from any thread; the windows that show
// something share the screen in a square grid. Sender windows are kept for the life of
// the process; browser-share windows that ended are freed beyond a few (see
// kIdleShareWindows), since every new address of a visitor makes one.
// With multi-screen off only the sender that showed something last stays and the
// others are told to stop and are disconnected.
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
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

    // Who shows. The lobby: senders connected but not placed, waiting for the
    // moderator (ask before showing on, or a mirroring sender that never passed the
    // password check while one is set). Holds: addresses stopped by the moderator, kept
    // out until the hold ends or they are allowed again. Plain calls on the GUI thread
    // unless said otherwise, for the moderator page, the main window and other callers.
    QStringList lobbyKeys() const;           // any thread: window keys, oldest first
    bool inLobby(const QString& key) const;  // any thread
    void admit(const QString& key);          // places it (the moderator's "Show")
    void decline(const QString& key) { stopAndHold(key); }
    // Stops what `key` shows and keeps its address out for holdMs().
    void stopAndHold(const QString& key);
    void endAll();  // every sender, placed or waiting
    void allowAgain(const QString& address);
    struct Hold {
        QString address;
        QString name;
        qint64 untilMs;  // ms since the epoch
    };
    QList<Hold> holds() const;                  // any thread: the holds still running
    bool isHeld(const QString& address) const;  // any thread
    // Any thread: `address` passed the password check with `password`.
    void passwordPassed(const QString& address, const QString& password);
    // TAVORA_HOLD_S, else 10 minutes.
    static qint64 holdMs();
    // Any thread: a browser share holds window `key` from open to close; a held window
    // is never freed. Closing asks the GUI thread to free what is left idle.
    void shareOpened(const QString& key);
    void shareClosed(const QString& key);
    // Idle browser-share windows kept for reuse, the most recently used first; one per
    // address at most (its first key, the one a visitor sharing again gets).
    static constexpr int kIdleShareWindows = 8;

    // What a sender's own page is told: shown, waiting, hidden (another shown alone).
    enum class Standing { Shown, Waiting, Hidden };
    Standing standing(const QString& key) const;  // any thread

    // GUI thread: `w` (the PC's own controls) stays above the sender windows while it shows.
    void keepAboveSenders(QWidget* w);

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
    // GUI thread: frees the browser-share windows beyond the idle ones kept.
    void freeIdleShareWindows();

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
    bool needsApproval(const client_window* w, int type) const;
    void sortIntoLobby();
    QString alone;  // GUI thread
    // Guarded by `lock`: keys waiting; addresses held; address -> password it passed with.
    QStringList lobby;
    QList<Hold> held;
    QHash<QString, QString> verified;
    QHash<QString, Standing> standings;  // key -> as last arranged
    QList<client_window*> seen;          // GUI thread: showing something since the last Nothing
    QString placedCurrent;               // GUI thread: whose turn it was when last placed
    QList<QPointer<QWidget>> controls;   // GUI thread
    void labelTiles();
    QHash<client_window*, QWidget*> nameTags;  // GUI thread: the name on each tile
    QList<client_window*> hiddenAlone;         // GUI thread: hidden while `alone` shows
    // Guarded by `lock`: browser-share keys open now (count); key -> use stamp.
    QHash<QString, int> sharesOpen;
    QHash<QString, qint64> lastUse;
    qint64 useClock = 0;
};
