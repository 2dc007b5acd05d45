#pragma once
// A message from the site's IT on the big screen (GUI thread). Info and warning are a
// banner across the top that a click at the room dismisses; an emergency covers the
// whole screen above every other window, shares included, and only its expiry or its
// withdrawal ends it.
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "fleet/fleetcommand.h"

class QLabel;

namespace fleet {

class MessageWindow : public QWidget {
    Q_OBJECT
public:
    static MessageWindow* instance();  // GUI thread
    void showMessage(const QString& text, Level level, int durationSeconds);
    void withdraw();
    bool showing() const { return isVisible(); }
    Level level() const { return level_; }
    QString text() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MessageWindow();
    void place();

    QLabel* label_ = nullptr;
    QTimer expiry_;
    QTimer keepOnTop_;  // other top-most windows (a share's) may come up later
    Level level_ = Level::Info;
    bool closing_ = false;  // our own hide, not the room's
};

}  // namespace fleet
