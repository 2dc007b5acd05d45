#pragma once
// The operator's small control window: name, password, network and the QR code of
// the download page, the settings switches, the moderator page's address with its QR
// code and the room window (lobby, moderator password), the user guide, and the tray
// icon with Open, Statistics on screen, About, Check for updates and Exit. Re-reads the
// settings every 2 s and at once on tavoramanager's notify_updateUI. The close button
// ends the program with 0; so does a close request of the window system, except without
// a tray, where it minimises the window instead.
#include <QBitmap>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include "shell/windowdrag.h"

class CustomMessagebox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class RoomPanel;
class SwitchWidget;
class UpdateManager;
class WizardWindow;

class TavoraMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TavoraMain(QWidget* parent = nullptr);
    ~TavoraMain() override;

    // The window the tray icon shows and hides: this one, or the wizard while open.
    QWidget* currentWindow() const { return current; }
    void setCurrentWindow(QWidget* window) { current = window; }
    WizardWindow* wizardWindow() const { return wizard; }
    QSystemTrayIcon* trayIcon() const { return tray; }
    // A second start of the program asks for the window. Without a tray it brings
    // currentWindow up from minimised or hidden and answers true; with one it does nothing.
    bool raiseFromElsewhere();
    double scaleFactor() const { return scale; }

    // The QR code of `text` as shown: int(120 x scale) square, unsmoothed, monochrome.
    static QBitmap qrBitmap(const QString& text, double scale);
    // "http://" + the download page's host.
    static QString qrText();
    // The same for a share address already looked up (empty: the share service is off).
    static QString qrText(const QString& shareAddress);
    // The QR code, its text and the share line, after the share address may have changed.
    void showShareAddress(const QString& shareAddress);
    // The Moderate line: the moderator page's address and its QR code, and whether
    // anyone who reads the screen can moderate (no moderator password yet).
    void showModerateLine(const QString& shareAddress);
    // The share address + "moderate", or empty while the share service is off.
    static QString moderatePageAddress(const QString& shareAddress);
    // The network line: the same-network hint when wired, the wireless network's
    // name when only wireless, else "Not Connected".
    static QString networkLine(const char* context);

public slots:
    void changeComputerName();
    void changePassword();
    void getRandom();
    void openDirectory();
    void selectDirectory();
    void AutoRun(bool isAutoRun);
    void setMultiScreenEnale();
    void setPenEnale();
    void setStatsOverlay(bool on);
    void systemTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void showWindow();
    void showAbout();
    void checkUpgrace();
    void updateUI();

private slots:
    void on_btn_main_close_clicked();
    void on_btn_main_min_clicked();
    void on_btn_wizard_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildForm();
    // The square the Moderate line's QR code (margin included) fits in: four of the
    // column's rows high.
    static int moderateQrSide(double scale);
    void applyFonts();
    void buildTray();
    void buildSwitches();
    void showPenButton(bool on);
    CustomMessagebox* editor();
    void quitApplication();
    static void bringAboveSenders(QWidget* window);
    // A sender window is showing and `window` is not yet kept above it.
    static bool buriedUnderSenders(QWidget* window);

    // The generated form's widgets, by object name.
    struct Form {
        QWidget* widget_title;
        QLabel *label_icon, *label_title;
        QPushButton *btn_main_min, *btn_main_close;
        QWidget* widget_center_main;
        QLabel *label_QRcode, *label_QRcode_text, *label_share;
        QPushButton* btn_wizard;
        QLabel *label_network_name, *label_network_ssid;
        QLabel *label_name_text, *label_name;
        QPushButton* btn_name_change;
        QLabel *label_password_text, *label_password;
        QPushButton *btn_rodam, *btn_change_ps;
        QLabel* label_save_text;
        QPushButton *btn_open, *btn_change_direct;
        QLabel* label_auto_run;
        QWidget* widget_auto;
        QLabel* label_mutil;
        QWidget* widget_multi;
        QLabel* label_pen;
        QWidget* widget_pen;
        QLabel* label_stats;
        QWidget* widget_stats;
        QLabel *label_moderate_text, *label_moderate, *label_moderate_qr, *label_moderate_note;
        QPushButton* btn_room;
    } ui{};

    WindowDrag drag;
    QString shownQrText;        // what the QR code shows now
    QString shownModerateText;  // what the Moderate line's QR code shows now
    RoomPanel* room = nullptr;
    CustomMessagebox* editDialog = nullptr;
    WizardWindow* wizard = nullptr;
    SwitchWidget *autoSwitch = nullptr, *multiSwitch = nullptr, *penSwitch = nullptr,
                 *statsSwitch = nullptr;
    QWidget* current = nullptr;
    QTimer* refreshTimer = nullptr;
    QSystemTrayIcon* tray = nullptr;
    QMenu* trayMenu = nullptr;
    QAction *openAction = nullptr, *statsAction = nullptr, *aboutAction = nullptr,
            *checkUpdateAction = nullptr, *exitAction = nullptr;
    UpdateManager* updater = nullptr;
    double scale = 1.0;
};
