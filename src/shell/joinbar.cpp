/*
 * Shows one line of join details in a window of its own while the setting is on and the window
 * manager has active windows. A timer and the manager's roomChanged signal both lead to refresh,
 * which decides afresh whether to show, then rebuilds text and position.
 */
#include "shell/joinbar.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/settings.h"
#include "browsershare/shareservice.h"
#include "presentation/client_window_manager.h"

JoinBar::JoinBar(QWidget* parent)
    : QLabel(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("join_bar"));
    setWindowTitle(tr("Join"));
    // Appearing must not take the keyboard from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Name and password are free text and must not be read as markup.
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral(
        "color:white; background-color:rgba(20,26,36,220); padding:6px 14px; font-size:18px;"));
    client_window_manager::instance()->keepAboveSenders(this);
    connect(timer_, &QTimer::timeout, this, &JoinBar::refresh);
    timer_->start(1000);
    // With the welcome view, which follows the room at once: neither waits for a poll.
    connect(client_window_manager::instance(), &client_window_manager::roomChanged, this,
            &JoinBar::refresh);
}

void JoinBar::refresh() {
    const bool wanted = settings::joinBarEnabled() &&
                        !client_window_manager::instance()->activeWindowList().isEmpty();
    if (!wanted) {
        if (isVisible()) hide();
        return;
    }
    QStringList parts{settings::deviceName()};
    const QString address = ShareService::address();
    if (!address.isEmpty()) parts.append(address);
    const QString password = settings::devicePassword();
    if (!password.isEmpty()) parts.append(tr("Password: %1").arg(password));
    setText(parts.join(QStringLiteral("   ·   ")));
    // The size must be settled before the move, which counts back from the corner: on a 1920 x
    // 1080 screen at the origin, a 400 x 40 bar goes to 1503, 1023.
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.right() - width() - 16, area.bottom() - height() - 16);
    }
    // Raised only when it appears, not on each tick.
    if (!isVisible()) {
        show();
        raise();
    }
}
