/*
 * Builds and runs the three-column guide window that stands in for the main window. The
 * constructor fixes a scale from the screen width, lays out the widgets, sets their fonts, fills
 * in the network and device lines, then sets the QR code and the address under it. Later calls to
 * refreshInfo renew only the network and device texts; the code and address stay as they were at
 * construction. Both buttons end in backToMain, which swaps the main window back in, and mouse
 * events go to the drag helper because a frameless window has no system title bar to hold.
 */
#include "shell/wizardwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings.h"
#include "browsershare/sharecertificate.h"
#include "browsershare/shareservice.h"
#include "platform/networkprobe.h"
#include "shell/Verlo_QRCodeWriter/verlo_qrcodewriter.h"
#include "shell/shellmetrics.h"
#include "shell/tavoramain.h"

namespace {
// Hands back the same pointer with its own type, so a widget can be created, named and stored in
// one expression. The names matter: connectSlotsByName and the widget_center style rule find
// widgets by them.
template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}
}  // namespace

// The window has no Qt parent, so it is not deleted along with the main window. The pointer passed
// in is borrowed and used unchecked in backToMain, so it must stay valid as long as the guide's
// buttons can be clicked.
WizardWindow::WizardWindow(TavoraMain* main)
    : QMainWindow(nullptr,
                  Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint),
      mainWindow(main) {
    setObjectName(QStringLiteral("WizardWindow"));
    setWindowTitle(tr("str_guide"));
    const QSize size = shell::wizardSize(shell::primaryScreenWidth());
    // Sizes in the form are written for a window 800 pixels wide and multiplied by this, so it
    // must be set before buildForm and applyFonts. A width of 1200 gives 1.5, and the 40 pixel
    // close button becomes 60.
    scale = size.width() / 800.0;
    buildForm();
    raise();
    activateWindow();
    resize(size);
    applyFonts();
    refreshInfo();

    // Smaller than the 140 unit label that holds it, which leaves a 10 unit border: at scale 1.5
    // the code takes 180 pixels of 210. The fast transformation does not blend pixels, so the
    // edges of the code's squares stay hard.
    const int side = int(120 * scale);
    qrCode = QPixmap::fromImage(Verlo_QRCodeWriter::makeQRcode(TavoraMain::qrText()))
                 .scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    ui.label_QRcode->setPixmap(qrCode);
    // Without a download page the QR code is the share page's; the visitor checks the
    // fingerprint against the browser's warning.
    // Phones join through the apps where the build names their download page; laptops
    // through the share page in a browser, whose address the guide then shows.
    if (shell::downloadPageNamed() || ShareService::address().isEmpty()) {
        ui.label->setText(tr("str_guide_phone_app"));
        ui.label_QRcodeAdress->setText(shell::downloadHost());
    } else {
        ui.label_2->setText(tr("str_guide_qr_share"));
        // These texts are looked up in the TavoraMain translation context; tr would search under
        // WizardWindow instead.
        ui.label_QRcodeAdress->setText(
            QCoreApplication::translate("TavoraMain", "str_share_browser")
                .arg(ShareService::address()) +
            QLatin1Char('\n') +
            QCoreApplication::translate("TavoraMain", "str_share_fingerprint")
                .arg(QLatin1Char('\n') + share::fingerprintLines(ShareService::fingerprint())));
    }
    // Connects on_btn_close_clicked and on_btn_exit_clicked to the children named btn_close and
    // btn_exit. It must follow buildForm, since it finds only children that already exist, and
    // renaming just the button or just the slot breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);
}

void WizardWindow::buildForm() {
    const double s = scale;
    auto* central = named(new QWidget(this), "centralwidget");
    setCentralWidget(central);

    ui.widget_title = named(new QWidget(central), "widget_title");
    ui.widget_title->setAttribute(Qt::WA_StyledBackground);
    ui.label_icon = named(new QLabel(ui.widget_title), "label_icon");
    ui.label_icon->setStyleSheet(QStringLiteral("image:url(:/res/icon.png);\npadding:5px;"));
    ui.label_icon->setFixedSize(int(40 * s), int(40 * s));
    ui.label_title = named(new QLabel(tr("str_guide"), ui.widget_title), "label_title");
    ui.label_title->setStyleSheet(QStringLiteral("color:rgb(255, 255, 255)"));
    ui.btn_close = named(new QPushButton(ui.widget_title), "btn_close");
    ui.btn_close->setFlat(true);
    ui.btn_close->setFocusPolicy(Qt::NoFocus);
    ui.btn_close->setStyleSheet(QStringLiteral("image: url(:/res/close.png)"));
    ui.btn_close->setFixedSize(int(40 * s), int(40 * s));
    auto* titleRow = new QHBoxLayout(ui.widget_title);
    titleRow->setContentsMargins(int(4 * s), 0, int(2 * s), 0);
    titleRow->addWidget(ui.label_icon);
    titleRow->addWidget(ui.label_title);
    titleRow->addStretch();
    titleRow->addWidget(ui.btn_close);
    ui.widget_title->setFixedHeight(int(44 * s));

    ui.widget_center = named(new QWidget(central), "widget_center");
    ui.widget_center->setAttribute(Qt::WA_StyledBackground);
    // The id selector confines the border to this panel; bare declarations would also apply to the
    // labels and the button inside it.
    ui.widget_center->setStyleSheet(QStringLiteral(
        "QWidget#widget_center{\n\t border-left: 1px solid #808080;\n\t border-right: 1px solid "
        "#808080;\n\t border-bottom: 1px solid #808080;\n\n}"));
    QWidget* body = ui.widget_center;
    // Plain text keeps a network or device name that contains angle brackets from being rendered
    // as markup.
    auto label = [body](const char* name, const QString& text = QString()) {
        auto* l = named(new QLabel(text, body), name);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        return l;
    };
    auto circle = [&](const char* name, const char* digit) {
        QLabel* l = label(name, QString::fromLatin1(digit));
        l->setAlignment(Qt::AlignCenter);
        l->setFixedSize(int(36 * s), int(36 * s));
        l->setStyleSheet(QStringLiteral("border-image: url(:/res/Circle.png); color: white;"));
        return l;
    };
    ui.label_circle = circle("label_circle", "1");
    ui.label_title_2 = label("label_title_2", tr("str_install"));
    ui.label = label("label", tr("str_website_visite"));
    ui.label_QRcodeAdress = label("label_QRcodeAdress");
    ui.label_QRcodeAdress->setWordWrap(true);
    ui.label_2 = label("label_2", tr("str_san_qr_download"));
    ui.label_QRcode = label("label_QRcode");
    ui.label_QRcode->setAlignment(Qt::AlignCenter);
    ui.label_QRcode->setFixedSize(int(140 * s), int(140 * s));
    ui.label_circle_2 = circle("label_circle_2", "2");
    ui.label_title_3 = label("label_title_3", tr("str_config"));
    ui.label_3 = label("label_3", tr("str_be_in_same_network"));
    ui.label_network = label("label_network");
    ui.label_tip = label("label_tip");
    ui.label_circle_3 = circle("label_circle_3", "3");
    ui.label_title_4 = label("label_title_4", tr("str_enjoy"));
    ui.label_4 = label("label_4", tr("str_click_to_share"));
    ui.label_computer_name = label("label_computer_name");
    ui.btn_exit = named(new QPushButton(tr("str_quit"), body), "btn_exit");
    ui.btn_exit->setMinimumSize(int(120 * s), int(36 * s));
    // Wrapping must be on before column runs, because column reads wordWrap to decide how each
    // label is placed.
    for (QLabel* l : {ui.label, ui.label_2, ui.label_3, ui.label_4, ui.label_network,
                      ui.label_computer_name, ui.label_tip})
        l->setWordWrap(true);

    // Stacks the widgets from the top, with a trailing stretch that takes the spare height. The
    // returned box has no owner until addLayout adopts it.
    auto column = [&](std::initializer_list<QWidget*> widgets) {
        auto* box = new QVBoxLayout();
        box->setSpacing(int(10 * s));
        // Word-wrapped labels take the column's width (their text is centred) so
        // that they get the height their lines need.
        for (QWidget* w : widgets) {
            auto* label = qobject_cast<QLabel*>(w);
            if (label && label->wordWrap())
                box->addWidget(w);
            else
                box->addWidget(w, 0, Qt::AlignHCenter);
        }
        box->addStretch();
        return box;
    };
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(int(20 * s), int(24 * s), int(20 * s), int(20 * s));
    columns->setSpacing(int(24 * s));
    columns->addLayout(column({ui.label_circle, ui.label_title_2, ui.label, ui.label_QRcodeAdress,
                               ui.label_2, ui.label_QRcode}),
                       1);
    columns->addLayout(
        column({ui.label_circle_2, ui.label_title_3, ui.label_3, ui.label_network, ui.label_tip}),
        1);
    auto* third = column({ui.label_circle_3, ui.label_title_4, ui.label_4, ui.label_computer_name});
    // Added after the column's stretch, so the button sits at the bottom and not directly under
    // the computer name.
    third->addWidget(ui.btn_exit, 0, Qt::AlignHCenter);
    columns->addLayout(third, 1);
    // Fits within an equal third: at scale 1, 800 pixels less 40 of margins and 48 of spacing
    // leave about 237 for each column.
    for (QLabel* l : {ui.label, ui.label_2, ui.label_3, ui.label_4, ui.label_network,
                      ui.label_computer_name, ui.label_tip, ui.label_QRcodeAdress})
        l->setMinimumWidth(int(200 * s));

    auto* page = new QVBoxLayout(central);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(ui.widget_title);
    page->addWidget(ui.widget_center, 1);
}

void WizardWindow::applyFonts() {
    // The widget lists stay valid as long as rows does because Row is an aggregate initialised in
    // place. Giving it a constructor, or keeping a copied Row longer, would leave its list
    // dangling.
    struct Row {
        int n;
        QFont::Weight weight;
        std::initializer_list<QWidget*> widgets;
    };
    const Row rows[] = {
        {21, QFont::Bold, {ui.label_title, ui.label_title_2, ui.label_title_3, ui.label_title_4}},
        {19, QFont::Bold, {ui.label_network, ui.label_computer_name}},
        {16, QFont::Bold, {ui.btn_exit, ui.label_QRcodeAdress}},
        {16, QFont::Normal, {ui.label, ui.label_2, ui.label_3, ui.label_4}},
        {14, QFont::Bold, {ui.label_circle, ui.label_circle_2, ui.label_circle_3}},
        {14, QFont::Normal, {ui.label_tip}},
    };
    for (const Row& row : rows)
        for (QWidget* w : row.widgets)
            w->setFont(shell::scaledFont(w->font(), row.n, scale, row.weight));
}

// Each case sets or clears both labels, so the tip from a wired connection does not linger after a
// change.
void WizardWindow::refreshInfo() {
    switch (NetworkProbe::connectionKind()) {
        case NetworkProbe::Wired:
            ui.label_network->setText(tr("Unknow"));
            ui.label_tip->setText(tr("str_local_connect"));
            break;
        case NetworkProbe::WirelessOnly:
            ui.label_network->setText(NetworkProbe::networkName());
            ui.label_tip->clear();
            break;
        default:
            ui.label_network->setText(tr("str_can_not_find"));
            ui.label_tip->clear();
    }
    deviceName = settings::deviceName();
    ui.label_computer_name->setText(deviceName);
}

void WizardWindow::backToMain() {
    hide();
    mainWindow->setCurrentWindow(mainWindow);
    mainWindow->show();
}

void WizardWindow::on_btn_close_clicked() { backToMain(); }
void WizardWindow::on_btn_exit_clicked() { backToMain(); }

void WizardWindow::closeEvent(QCloseEvent* event) {
    // A close request of the window system only hides the guide; it stays the
    // window the tray shows.
    event->ignore();
    // An ignored close event leaves the window on screen, so it has to be hidden explicitly.
    hide();
}

// Labels pass unhandled presses up to the window, while buttons keep theirs. With the window at
// (100,100) and a press at (130,110) the offset is (30,10), so moving the cursor to (200,150) puts
// the window at (170,140).
void WizardWindow::mousePressEvent(QMouseEvent* event) { drag.press(this, event); }
void WizardWindow::mouseMoveEvent(QMouseEvent* event) { drag.move(this, event); }
void WizardWindow::mouseReleaseEvent(QMouseEvent* event) { drag.release(event); }
