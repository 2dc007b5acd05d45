#pragma once
// The room window beside the main window: the moderator page's address and QR code,
// the moderator password (set here, never shown), "ask before showing", and the lobby
// with Show / Decline for the person at the PC. A view of the window manager's lobby,
// refreshed once a second on the GUI thread; it comes up above the sender windows
// while someone waits.
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

class RoomPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoomPanel(double scale, QWidget* parent = nullptr);
    // Shows it in the top right corner of the screen, above the sender windows.
    void open();

private:
    void refresh();
    void askModeratorPassword();

    double scale_;
    QLabel* moderate_;
    QLabel* qr_;
    QLabel* note_;
    QPushButton* setPassword_;
    QCheckBox* ask_;
    QVBoxLayout* lobby_;
    QStringList shownLobby_;
    QString shownAddress_;
    QTimer* timer_;
};
