/*
 * Runs the operator's window: the constructor builds the form, tray, wizard and room window, fills
 * the labels and wires the buttons and switches to slots, several of which store a setting.
 * Changes come back through updateUI, which copies the settings, the network and the share address
 * into the widgets on a timer or a notification. `current` is the window that stands for the
 * program, this one or the wizard. The close button and closeEvent end in quitApplication, unless
 * closeEvent minimises the window.
 */
#include "shell/tavoramain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "annotation/drawwindow.h"
#include "app/config.h"
#include "app/randompassword.h"
#include "app/settings.h"
#include "app/tavoramanager.h"
#include "browsershare/sharecertificate.h"
#include "browsershare/shareservice.h"
#include "platform/networkprobe.h"
#include "presentation/client_window_manager.h"
#include "presentation/pinDialog/pindialog.h"
#include "shell/Verlo_QRCodeWriter/verlo_qrcodewriter.h"
#include "shell/autostart.h"
#include "shell/custommessagebox.h"
#include "shell/desktopnotice.h"
#include "shell/joinbar.h"
#include "shell/messagebox.h"
#include "shell/roompanel.h"
#include "shell/shellmetrics.h"
#include "shell/switchwidget/switchwidget.h"
#include "shell/welcomeview.h"
#include "shell/wizardwindow.h"
#include "stats/overlayswitch.h"
#include "updater/UpdateManager.h"

// The order counts: buildForm multiplies its sizes by `scale`, and nothing may touch `ui` before
// buildForm has filled its pointers. A frameless window has no title bar from the system, so the
// form supplies the buttons and the mouse handlers below move the window.
TavoraMain::TavoraMain(QWidget* parent)
    : QMainWindow(parent, Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinMaxButtonsHint) {
    setObjectName(QStringLiteral("TavoraMain"));
    setWindowTitle(tr("MainWindow"));
    const QSize size = shell::mainWindowSize(shell::primaryScreenWidth());
    // 1.0 at the 630 pixel floor. A 1366 pixel screen stays there (0.33 of it is about 451), while
    // 0.33 of 2560 is about 845 and gives about 1.34.
    scale = size.width() / 630.0;
    buildForm();
    updater = new UpdateManager(this);
    current = this;
    raise();
    activateWindow();

    buildTray();
    setFixedSize(size);
    wizard = new WizardWindow(this);
    // A window of its own beside this fixed-size one, opened from the Moderate line;
    // it comes up by itself while someone waits in the lobby.
    room = new RoomPanel(scale, this);
    new WelcomeView(this);
    new JoinBar(this);

    // Only the family lasts: applyFonts copies this font and sets its own size and weight, so it
    // has to run after this line.
    ui.label_title->setFont(QFont(QStringLiteral("微软雅黑"), 11));
    applyFonts();

    ui.label_QRcode->setAlignment(Qt::AlignCenter);
    // One look at the network for both lines.
    const QString shareAddress = ShareService::address();
    showShareAddress(shareAddress);
    showModerateLine(shareAddress);

    buildSwitches();
    shell::attachDesktopNotice(this);

    ui.label_network_ssid->setText(networkLine("TavoraMain"));
    ui.label_name->setText(settings::deviceName());
    ui.label_password->setText(settings::devicePassword());

    connect(ui.btn_name_change, &QPushButton::clicked, this, &TavoraMain::changeComputerName);
    connect(ui.btn_change_ps, &QPushButton::clicked, this, &TavoraMain::changePassword);
    connect(ui.btn_rodam, &QPushButton::clicked, this, &TavoraMain::getRandom);
    connect(ui.btn_open, &QPushButton::clicked, this, &TavoraMain::openDirectory);
    connect(ui.btn_change_direct, &QPushButton::clicked, this, &TavoraMain::selectDirectory);
    connect(ui.btn_room, &QPushButton::clicked, room, &RoomPanel::open);
    // Qt drops the switch's new state for slots without a parameter: setMultiScreenEnale and
    // setPenEnale flip the stored setting, while AutoRun and setStatsOverlay take the value.
    connect(autoSwitch, qOverload<bool>(&SwitchWidget::clicked), this, &TavoraMain::AutoRun);
    connect(multiSwitch, qOverload<bool>(&SwitchWidget::clicked), this,
            &TavoraMain::setMultiScreenEnale);
    connect(penSwitch, qOverload<bool>(&SwitchWidget::clicked), this, &TavoraMain::setPenEnale);
    connect(statsSwitch, qOverload<bool>(&SwitchWidget::clicked), this,
            &TavoraMain::setStatsOverlay);
    // The tray menu, the switch and the overlays follow one setting, whoever changed it.
    connect(stats::OverlaySwitch::instance(), &stats::OverlaySwitch::changed, this,
            [this](bool on) {
                // setChecked emits no clicked, so this does not call setStatsOverlay again.
                statsSwitch->setChecked(on);
                statsAction->setChecked(on);
            });
    // Connects the three on_..._clicked slots to children by object name. Renaming btn_wizard,
    // btn_main_min or btn_main_close in buildForm would leave that button dead, and a further
    // connect would run its slot twice.
    QMetaObject::connectSlotsByName(this);

    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &TavoraMain::updateUI);
    refreshTimer->start(2000);
    connect(tavoramanager::instance(), &tavoramanager::notify_updateUI, this,
            &TavoraMain::updateUI);
    checkUpgrace();

    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (tray) tray->hide();
        TAVORA_LOG("quit application ");
    });
}

TavoraMain::~TavoraMain() { delete wizard; }

QString TavoraMain::qrText() { return qrText(ShareService::address()); }

// Never empty: without a share address it gives the download link even when the host is the
// placeholder. Only a placeholder build with a share address returns that address.
QString TavoraMain::qrText(const QString& shareAddress) {
    if (shell::downloadPageNamed() || shareAddress.isEmpty())
        return QStringLiteral("http://") + shell::downloadHost();
    return shareAddress;
}

// Called on every refresh, so the QR code is drawn again only when its text changes. shownQrText
// starts empty and qrText never is, so the first call draws it.
void TavoraMain::showShareAddress(const QString& address) {
    const QString text = qrText(address);
    if (text != shownQrText) {
        shownQrText = text;
        ui.label_QRcode->setPixmap(qrBitmap(text, scale));
        ui.label_QRcode_text->setText(shell::downloadPageNamed() ? shell::downloadHost() : text);
    }
    ui.label_share->setVisible(!address.isEmpty());
    const QString fingerprint =
        tr("str_share_fingerprint")
            .arg(QLatin1Char('\n') + share::fingerprintLines(ShareService::fingerprint()));
    // The fingerprint must show whole; the address only when the QR text is not already it.
    const bool addressShown = ui.label_QRcode_text->text() == address;
    // With a named download page the QR label holds the host, so this line adds the address. With
    // the placeholder host the QR text is the address itself, and the fingerprint alone is enough.
    ui.label_share->setText(addressShown ? fingerprint
                                         : tr("str_share_browser").arg(address) +
                                               QLatin1Char('\n') + fingerprint);
    ui.label_share->setToolTip(tr("str_share_browser").arg(address) + QLatin1Char('\n') +
                               fingerprint);
}

// Fast scaling picks whole source pixels and adds no greys, which a one-bit bitmap could only
// dither. At a scale of 1.5 the code is 180 pixels wide in a label of 225, which leaves 22 or 23
// on each side.
QBitmap TavoraMain::qrBitmap(const QString& text, double scale) {
    const int side = int(120 * scale);
    const QPixmap scaled = QPixmap::fromImage(Verlo_QRCodeWriter::makeQRcode(text))
                               .scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return QBitmap::fromPixmap(scaled);
}

// The context is a parameter because tr() here would look under TavoraMain whoever asked.
QString TavoraMain::networkLine(const char* context) {
    switch (NetworkProbe::connectionKind()) {
        case NetworkProbe::Wired:
            return QCoreApplication::translate(context, "str_please_connect_same_net");
        case NetworkProbe::WirelessOnly:
            return NetworkProbe::networkName();
        default:
            return QCoreApplication::translate(context, "str_can_not_find");
    }
}

// Fills the form's empty containers, then loads the stored states. setChecked emits no clicked, so
// loading them writes nothing back. At a scale of 1.5 each switch is 75 x 45 pixels.
void TavoraMain::buildSwitches() {
    const QSize size(int(50 * scale), int(30 * scale));
    auto make = [&size](QWidget* container) {
        auto* layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* sw = new SwitchWidget(container);
        sw->setFixedSize(size);
        layout->addWidget(sw);
        return sw;
    };
    autoSwitch = make(ui.widget_auto);
    multiSwitch = make(ui.widget_multi);
    penSwitch = make(ui.widget_pen);
    statsSwitch = make(ui.widget_stats);
    statsSwitch->setChecked(stats::OverlaySwitch::instance()->enabled());
    autoSwitch->setChecked(autostart::isEnabled(QCoreApplication::applicationFilePath()));
    multiSwitch->setChecked(settings::multiScreenEnabled());
    const bool pen = settings::penEnabled();
    penSwitch->setChecked(pen);
    showPenButton(pen);
}

void TavoraMain::showPenButton(bool on) {
    DrawWindow* board = DrawWindow::instance();
    if (on)
        board->showOpenWindow();
    else
        board->hideAll();
}

void TavoraMain::updateUI() {
    ui.label_network_ssid->setText(networkLine("TavoraMain"));
    const QString shareAddress = ShareService::address();
    showShareAddress(shareAddress);
    showModerateLine(shareAddress);
    ui.label_password->setText(settings::devicePassword());
    ui.label_name->setText(settings::deviceName());
    PinDialog* pin = PinDialog::instance();
    if (pin->isVisible()) emit pin->SignalUpdate();
    // If this emitted clicked, setMultiScreenEnale would flip the setting straight back.
    multiSwitch->setChecked(settings::multiScreenEnabled());
    stats::OverlaySwitch::instance()->reload();
}

// One dialog serves both the name and the password, so each caller has to give it prompt, check
// and starting text before exec.
CustomMessagebox* TavoraMain::editor() {
    if (!editDialog) editDialog = new CustomMessagebox(this);
    return editDialog;
}

// Cancel and an empty name both keep the old one. The label changes at once instead of waiting for
// the next refresh.
void TavoraMain::changeComputerName() {
    CustomMessagebox* dialog = editor();
    dialog->setContent(tr("str_change_name"), shell::checkName, settings::deviceName());
    if (dialog->exec() != QDialog::Accepted) return;
    const QString name = dialog->text();
    if (name.isEmpty()) return;
    ui.label_name->setText(name);
    settings::setDeviceName(name);
}

void TavoraMain::changePassword() {
    CustomMessagebox* dialog = editor();
    dialog->setContent(tr("str_change_password"), shell::checkPassword, settings::devicePassword());
    if (dialog->exec() != QDialog::Accepted) return;
    // An empty password is stored too: senders then need none.
    const QString password = dialog->text();
    ui.label_password->setText(password);
    settings::setDevicePassword(password);
}

void TavoraMain::getRandom() {
    // From the system's generator: a generator seeded with the time of day gives one
    // of 60000 guessable sequences.
    const QString password = settings::randomPassword();
    ui.label_password->setText(password);
    settings::setDevicePassword(password);
}

void TavoraMain::openDirectory() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(settings::saveDirectory()));
}

void TavoraMain::selectDirectory() {
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("str_open_dir"), settings::saveDirectory(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (dir.isEmpty()) return;
    // The slash is part of the stored path: "/home/a/Videos" is saved as "/home/a/Videos/".
    settings::setSaveDirectory(dir + QLatin1Char('/'));
}

void TavoraMain::AutoRun(bool isAutoRun) {
    if (!autostart::setEnabled(isAutoRun, QCoreApplication::applicationFilePath()))
        TAVORA_LOG("auto-start entry %s not %s", qPrintable(autostart::entryPath()),
                   isAutoRun ? "written" : "removed");
}

void TavoraMain::setMultiScreenEnale() {
    const bool enable = !settings::multiScreenEnabled();
    TAVORA_LOG("multiscreen  is  enable : %s", enable ? "true" : "false");
    settings::setMultiScreenEnabled(enable);
}

// Acts on the pen button itself, because updateUI does not look at this setting.
void TavoraMain::setPenEnale() {
    const bool enable = !settings::penEnabled();
    TAVORA_LOG("pen  is  enable : %s", enable ? "true" : "false");
    settings::setPenEnabled(enable);
    showPenButton(enable);
}

void TavoraMain::setStatsOverlay(bool on) { stats::OverlaySwitch::instance()->setEnabled(on); }

// With `current` on the wizard, raiseFromElsewhere brings up that window rather than this hidden
// one, until setCurrentWindow names another. refreshInfo comes before show so that the wizard
// opens with fresh details.
void TavoraMain::on_btn_wizard_clicked() {
    hide();
    current = wizard;
    wizard->refreshInfo();
    wizard->show();
}

void TavoraMain::on_btn_main_min_clicked() { showMinimized(); }

void TavoraMain::on_btn_main_close_clicked() { quitApplication(); }

void TavoraMain::closeEvent(QCloseEvent* event) {
    TAVORA_LOG("Close window");
    // Refused on every path, so Qt does not close the window itself: it is minimised, or it stays
    // until the event loop ends.
    event->ignore();
    // Without a tray a closed window would leave nothing to come back to but a receiver
    // that has ended: it goes to the taskbar instead, and the close button still exits.
    // Only the window system's request: the application's own quit (a termination
    // signal) closes the windows too, and must still end the program.
    if (event->spontaneous() && !QSystemTrayIcon::isSystemTrayAvailable()) {
        TAVORA_LOG("no system tray: the main window is minimised instead of closed");
        showMinimized();
        return;
    }
    quitApplication();
}

bool TavoraMain::raiseFromElsewhere() {
    // Starting the program again is how many look for its window under a full-screen
    // share: it comes up either way. With a tray the second start still says that the
    // receiver runs (false); without one the window coming up is the answer.
    bringAboveSenders(current ? current : this);
    return !QSystemTrayIcon::isSystemTrayAvailable();
}

// exit() returns at once, so a caller still runs to its end; aboutToQuit then hides the tray icon.
void TavoraMain::quitApplication() {
    // Leaves the event loop; main() then takes the process down in order.
    QCoreApplication::exit(0);
}

// The window moves with a press that no child has used up; a button keeps its own.
void TavoraMain::mousePressEvent(QMouseEvent* event) { drag.press(this, event); }
void TavoraMain::mouseMoveEvent(QMouseEvent* event) { drag.move(this, event); }
void TavoraMain::mouseReleaseEvent(QMouseEvent* event) { drag.release(event); }
