#pragma once
// The big screen while nothing is shown: the room's name, how to join (share address
// and its QR code, the password when one is set), a clock, and the share page's
// certificate fingerprint as Chromium's certificate viewer shows it, to compare. A
// full-screen window kept below the PC's own windows; a view of the window manager's
// state, looked at on the GUI thread when the room changes and once a second (the clock,
// the settings).
#include <QPixmap>
#include <QWidget>

class QLabel;
class QTimer;

class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(QWidget* parent = nullptr);

    // "84:73:96:EA:…" -> "84 73 96 ea …", 16 pairs a line.
    static QString chromiumFingerprint(const QString& fingerprint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QLabel* room_;
    QLabel* join_;
    QLabel* qr_;
    QLabel* password_;
    QLabel* clock_;
    QLabel* fingerprint_;
    QTimer* timer_;
    QString shownAddress_;
    QString backgroundPath_;
    QPixmap background_;
};
