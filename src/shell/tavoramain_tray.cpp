// The tray icon of the main window: Open, Statistics on screen, About, Check for
// updates, Exit.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include "app/config.h"
#include "shell/messagebox.h"
#include "shell/tavoramain.h"

#include "presentation/client_window_manager.h"
#include "stats/overlayswitch.h"
#include "updater/UpdateManager.h"

// Runs after buildForm and after the updater is created. Icon and menu are children of the main
// window and go with it.
void TavoraMain::buildTray() {
    tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/res/icon.png")), this);
    tray->setToolTip(QStringLiteral("TavoraServer"));
    trayMenu = new QMenu(this);
    openAction = trayMenu->addAction(tr("str_open"), this, &TavoraMain::showWindow);
    statsAction = trayMenu->addAction(tr("str_stats_overlay"));
    statsAction->setCheckable(true);
    statsAction->setChecked(stats::OverlaySwitch::instance()->enabled());
    // Uses triggered because it fires on the operator's choice but not on setChecked, so updates
    // from OverlaySwitch do not come back as new requests.
    connect(statsAction, &QAction::triggered, this, &TavoraMain::setStatsOverlay);
    trayMenu->addSeparator();
    aboutAction = trayMenu->addAction(tr("str_about"), this, &TavoraMain::showAbout);
    trayMenu->addSeparator();
    checkUpdateAction = trayMenu->addAction(tr("str_checkupdate"), this, &TavoraMain::checkUpgrace);
    trayMenu->addSeparator();
    exitAction = trayMenu->addAction(tr("str_exit"), this, [this] { quitApplication(); });
    tray->setContextMenu(trayMenu);
    connect(tray, &QSystemTrayIcon::activated, this, &TavoraMain::systemTrayIconActivated);
    tray->show();
    // Without a tray the main window stays the operator's way back.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        TAVORA_LOG("no system tray on this desktop, the main window stays the way back");
        ui.btn_main_close->setToolTip(tr("str_exit"));
    }
}

void TavoraMain::systemTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (!current) return;
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            // A click hides the window only where it can be seen: one buried under a
            // full-screen share is still "visible" and comes up instead.
            if (current->isVisible() && !buriedUnderSenders(current)) {
                current->hide();
            } else {
                bringAboveSenders(current);
            }
            break;
        case QSystemTrayIcon::DoubleClick:
            if (!current->isVisible()) {
                current->showNormal();
                current->raise();
                current->activateWindow();
            }
            break;
        default:
            break;
    }
}

void TavoraMain::showWindow() {
    // Shown or buried under a full-screen share: either way it comes up, above it.
    if (current) bringAboveSenders(current);
}

bool TavoraMain::buriedUnderSenders(QWidget* window) {
    return client_window_manager::instance()->containerWidget()->isVisible() &&
           !(window->windowFlags() & Qt::WindowStaysOnTopHint);
}

void TavoraMain::bringAboveSenders(QWidget* window) {
    // The sender windows stay above ordinary ones; the PC's own window, asked for on
    // purpose while they show, stays above them from now on.
    if (buriedUnderSenders(window)) {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        client_window_manager::instance()->keepAboveSenders(window);
    }
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void TavoraMain::showAbout() { messageBox::showAbout(); }

// Serves both the menu entry and the check at start.
void TavoraMain::checkUpgrace() { updater->checkWithBuildSettings(); }
