// The main window's form: object names are the ones the style sheet addresses.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/iconhelper.h"
#include "shell/shellmetrics.h"
#include "shell/tavoramain.h"

namespace {
// Returns the widget it was given, with its type kept, so that creating, naming and storing fit in
// one statement. The name is more than a label: besides the style sheet, connectSlotsByName in the
// constructor finds btn_wizard, btn_main_min and btn_main_close by it.
template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}
}  // namespace

// Fits four grid rows at a scale of 1: 4 * 31 + 3 * 4 of spacing is 136, and 132 goes inside.
// Raise it past that and the switch rows would grow taller than the others.
int TavoraMain::moderateQrSide(double scale) { return int(132 * scale); }

// Widgets are created under a parent, which owns them; `ui` only points. Sizes are given for the
// 630 pixel window and multiplied by the scale, with int() cutting fractions off. Labels whose
// text varies stay empty here and are filled by the constructor and updateUI.
void TavoraMain::buildForm() {
    const double s = scale;
    auto* central = named(new QWidget(this), "centralwidget");
    setCentralWidget(central);

    ui.widget_title = named(new QWidget(central), "widget_title");
    ui.widget_title->setAttribute(Qt::WA_StyledBackground);
    ui.label_icon = named(new QLabel(ui.widget_title), "label_icon");
    // The padding does not scale with the label: 36 - 2 * 5 leaves 26 pixels for the picture at a
    // scale of 1, and 54 - 10 leaves 44 at 1.5.
    ui.label_icon->setStyleSheet(QStringLiteral("image: url(:/res/icon.png);\npadding:5px;"));
    ui.label_icon->setScaledContents(true);
    ui.label_icon->setFixedSize(int(36 * s), int(36 * s));
    ui.label_title =
        named(new QLabel(QStringLiteral("TavoraServer"), ui.widget_title), "label_title");
    ui.label_title->setStyleSheet(QStringLiteral("color:rgb(255, 255, 255)"));
    ui.btn_main_min = named(new QPushButton(ui.widget_title), "btn_main_min");
    ui.btn_main_min->setFlat(true);
    ui.btn_main_min->setFixedSize(int(36 * s), int(36 * s));
    IconHelper::instance()->setIcon(ui.btn_main_min, QChar(0xF068), 10);
    ui.btn_main_close = named(new QPushButton(ui.widget_title), "btn_main_close");
    ui.btn_main_close->setFlat(true);
    ui.btn_main_close->setStyleSheet(QStringLiteral("image: url(:/res/close.png)"));
    ui.btn_main_close->setMinimumSize(20, 20);
    ui.btn_main_close->setIconSize(QSize(23, 23));
    ui.btn_main_close->setFixedSize(int(36 * s), int(36 * s));
    for (QPushButton* b : {ui.btn_main_min, ui.btn_main_close}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
    }
    auto* titleRow = new QHBoxLayout(ui.widget_title);
    titleRow->setContentsMargins(int(4 * s), 0, 0, 0);
    titleRow->setSpacing(int(4 * s));
    titleRow->addWidget(ui.label_icon);
    titleRow->addWidget(ui.label_title);
    titleRow->addStretch();
    titleRow->addWidget(ui.btn_main_min);
    titleRow->addWidget(ui.btn_main_close);

    ui.widget_center_main = named(new QWidget(central), "widget_center_main");
    ui.widget_center_main->setAttribute(Qt::WA_StyledBackground);
    QWidget* body = ui.widget_center_main;

    // Left column: QR code, its host, the user guide.
    ui.label_QRcode = named(new QLabel(body), "label_QRcode");
    ui.label_QRcode->setAlignment(Qt::AlignCenter);
    ui.label_QRcode->setFixedSize(int(150 * s), int(150 * s));
    ui.label_QRcode_text = named(new QLabel(body), "label_QRcode_text");
    ui.label_QRcode_text->setTextFormat(Qt::PlainText);
    ui.label_QRcode_text->setAlignment(Qt::AlignCenter);
    // The share page's address and certificate fingerprint, for visitors with a browser.
    ui.label_share = named(new QLabel(body), "label_share");
    ui.label_share->setTextFormat(Qt::PlainText);
    ui.label_share->setAlignment(Qt::AlignCenter);
    ui.label_share->setWordWrap(true);
    // Wraps the address and fingerprint within this width, so that a long line does not take room
    // from the settings column.
    ui.label_share->setMaximumWidth(int(190 * s));
    ui.label_share->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui.btn_wizard = named(new QPushButton(tr("str_wizard"), body), "btn_wizard");
    ui.btn_wizard->setMinimumSize(int(150 * s), int(36 * s));
    auto* left = new QVBoxLayout();
    left->setSpacing(int(10 * s));
    // This stretch and the one at the end centre the column, also after label_share is hidden and
    // gives up its space.
    left->addStretch();
    left->addWidget(ui.label_QRcode, 0, Qt::AlignHCenter);
    left->addWidget(ui.label_QRcode_text, 0, Qt::AlignHCenter);
    left->addWidget(ui.label_share, 0, Qt::AlignHCenter);
    left->addSpacing(int(6 * s));
    left->addWidget(ui.btn_wizard, 0, Qt::AlignHCenter);
    left->addStretch();

    // Right column: one row per setting.
    auto label = [body](const char* name, const QString& text = QString()) {
        auto* l = named(new QLabel(text, body), name);
        // A device or network name can hold angle brackets; as plain text it shows as typed
        // instead of being read as markup.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto button = [body, s](const char* name, const QString& text) {
        auto* b = named(new QPushButton(text, body), name);
        // A minimum, not a fixed size, so that a longer translation widens the button. Its 28
        // stays below the 31 of a grid row.
        b->setMinimumSize(int(58 * s), int(28 * s));
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    ui.label_network_name = label("label_network_name", tr("str_network"));
    ui.label_network_ssid = label("label_network_ssid");
    ui.label_network_ssid->setWordWrap(true);
    ui.label_name_text = label("label_name_text", tr("str_computer_name"));
    ui.label_name = label("label_name");
    ui.btn_name_change = button("btn_name_change", tr("str_edit"));
    ui.label_password_text = label("label_password_text", tr("str_password"));
    ui.label_password = label("label_password");
    ui.btn_rodam = button("btn_rodam", tr("str_random"));
    ui.btn_change_ps = button("btn_change_ps", tr("str_edit"));
    ui.label_save_text = label("label_save_text", tr("str_save_dir"));
    ui.btn_open = button("btn_open", tr("str_open"));
    ui.btn_change_direct = button("btn_change_direct", tr("str_set"));
    ui.label_auto_run = label("label_auto_run", tr("str_auto_boot"));
    // An empty holder, like widget_multi, widget_pen and widget_stats: buildSwitches puts a layout
    // and a switch in each.
    ui.widget_auto = named(new QWidget(body), "widget_auto");
    ui.label_mutil = label("label_mutil", tr("str_multiscreen"));
    ui.widget_multi = named(new QWidget(body), "widget_multi");
    ui.label_pen = label("label_pen", tr("str_pizhu"));
    ui.widget_pen = named(new QWidget(body), "widget_pen");
    ui.label_stats = label("label_stats", tr("str_stats_overlay"));
    ui.widget_stats = named(new QWidget(body), "widget_stats");
    // The moderator page, for the teacher's phone: its address (selectable, to type it
    // elsewhere), its QR code, whether anyone can moderate yet, and the room window.
    ui.label_moderate_text = label("label_moderate_text", tr("str_moderate"));
    ui.label_moderate = label("label_moderate");
    ui.label_moderate->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui.label_moderate_qr = named(new QLabel(body), "label_moderate_qr");
    ui.label_moderate_qr->setAlignment(Qt::AlignCenter);
    ui.label_moderate_qr->setFixedSize(moderateQrSide(s), moderateQrSide(s));
    QSizePolicy keepPlace = ui.label_moderate_qr->sizePolicy();
    // A hidden widget normally gives up its place in a layout. Keeping it holds the rows and
    // columns still when this QR code goes and comes back. sizePolicy() returns a copy, so it has
    // to be set again below.
    keepPlace.setRetainSizeWhenHidden(true);
    ui.label_moderate_qr->setSizePolicy(keepPlace);
    ui.label_moderate_note = label("label_moderate_note");
    ui.label_moderate_note->setWordWrap(true);
    ui.label_moderate_note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui.btn_room = button("btn_room", tr("str_room"));
    for (QLabel* l :
         {ui.label_network_name, ui.label_name_text, ui.label_password_text, ui.label_save_text,
          ui.label_auto_run, ui.label_mutil, ui.label_pen, ui.label_stats, ui.label_moderate_text})
        l->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);

    // Column 0 has the captions, column 1 the values, 2 and 3 the buttons. The name has one
    // button, so its value spans columns 1 and 2; the password has two and keeps to column 1.
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(int(8 * s));
    grid->setVerticalSpacing(int(4 * s));
    grid->addWidget(ui.label_network_name, 0, 0);
    grid->addWidget(ui.label_network_ssid, 0, 1, 1, 3);
    grid->addWidget(ui.label_name_text, 1, 0);
    grid->addWidget(ui.label_name, 1, 1, 1, 2);
    grid->addWidget(ui.btn_name_change, 1, 3);
    grid->addWidget(ui.label_password_text, 2, 0);
    grid->addWidget(ui.label_password, 2, 1);
    grid->addWidget(ui.btn_rodam, 2, 2);
    grid->addWidget(ui.btn_change_ps, 2, 3);
    grid->addWidget(ui.label_save_text, 3, 0);
    grid->addWidget(ui.btn_open, 3, 2);
    grid->addWidget(ui.btn_change_direct, 3, 3);
    grid->addWidget(ui.label_auto_run, 4, 0);
    // The alignment keeps the holder at its own size instead of filling the cell. The moderator QR
    // code is placed over the same cells, columns 1 to 3 of rows 4 to 7, so a stretched holder
    // would lie under it.
    grid->addWidget(ui.widget_auto, 4, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(ui.label_mutil, 5, 0);
    grid->addWidget(ui.widget_multi, 5, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(ui.label_pen, 6, 0);
    grid->addWidget(ui.widget_pen, 6, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(ui.label_stats, 7, 0);
    grid->addWidget(ui.widget_stats, 7, 1, Qt::AlignLeft | Qt::AlignVCenter);
    // The switches leave the right of their rows free: the QR code stands there, above
    // the address it holds.
    grid->addWidget(ui.label_moderate_qr, 4, 1, 4, 3, Qt::AlignRight | Qt::AlignVCenter);
    // The address right after its label, across the whole column: the longest one
    // (four three-digit numbers, a five-digit port) needs more than the value columns
    // leave when the share address on the left is that long too.
    auto* moderateRow = new QHBoxLayout();
    moderateRow->setSpacing(int(8 * s));
    moderateRow->addWidget(ui.label_moderate_text);
    moderateRow->addWidget(ui.label_moderate);
    // Without it the labels would share the spare width and the address would drift from its
    // caption.
    moderateRow->addStretch(1);
    grid->addLayout(moderateRow, 8, 0, 1, 4);
    grid->addWidget(ui.label_moderate_note, 9, 0, 1, 3);
    grid->addWidget(ui.btn_room, 9, 3);
    grid->setColumnStretch(1, 1);
    // Every row as tall as the others (the nine share what the note under the last
    // leaves of the column), so that the rows of buttons and switches are no taller.
    for (int row = 0; row < 9; ++row) {
        // At a scale of 1 the body is 400 - 40 = 360 high and 346 inside its margins. Nine rows of
        // 31 and nine gaps of 4 take 315 and leave 31 for row 9, which has no stretch and so gets
        // only the height it asks for.
        grid->setRowMinimumHeight(row, int(31 * s));
        grid->setRowStretch(row, 1);
    }

    auto* columns = new QHBoxLayout(body);
    // The grid's nine rows take a little more of the height than the left column, which
    // stays where it always was (8 above, 12 below).
    columns->setContentsMargins(int(16 * s), int(6 * s), int(20 * s), int(8 * s));
    // Subtracts the rounded margins instead of scaling the difference, so that the sum comes out
    // exact. At a scale of 1.3, int(10.4) is 10 and int(7.8) is 7, which gives 3 and 7 + 3 = 10;
    // int(2 * 1.3) would be 2 and lose a pixel.
    left->setContentsMargins(0, int(8 * s) - int(6 * s), 0, int(12 * s) - int(8 * s));
    columns->setSpacing(int(18 * s));
    columns->addLayout(left);
    columns->addLayout(grid, 1);

    auto* page = new QVBoxLayout(central);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    ui.widget_title->setFixedHeight(int(40 * s));
    page->addWidget(ui.widget_title);
    page->addWidget(ui.widget_center_main, 1);
}

// Runs after buildForm, and takes each widget's own font as the base, so that the family set for
// label_title survives. Size and weight are set, not multiplied, so a second run changes nothing.
void TavoraMain::applyFonts() {
    struct Row {
        int n;
        QFont::Weight weight;
        // Points to a list that lives as long as `rows`; a Row copied out of this function would
        // be left with a dangling one.
        std::initializer_list<QWidget*> widgets;
    };
    const Row rows[] = {
        {15,
         QFont::Bold,
         {ui.label_network_name, ui.label_name_text, ui.label_password_text, ui.label_save_text,
          ui.label_auto_run, ui.label_mutil, ui.label_pen, ui.label_stats, ui.label_moderate_text,
          ui.label_title}},
        {15, QFont::Normal, {ui.label_network_ssid, ui.label_name, ui.label_password}},
        {13,
         QFont::Normal,
         {ui.btn_name_change, ui.btn_change_ps, ui.btn_rodam, ui.btn_open, ui.btn_change_direct,
          ui.btn_room}},
        {12, QFont::Normal, {ui.label_moderate}},
        {11, QFont::Normal, {ui.label_moderate_note}},
        {18, QFont::Bold, {ui.label_QRcode_text}},
        {9, QFont::Normal, {ui.label_share}},
        {18, QFont::Normal, {ui.btn_wizard}},
    };
    // At a scale of 1.5 the 15 becomes 22 pixels, 9 becomes 13 and 18 becomes 27. The note's
    // height below is measured from its font, so this loop has to come first.
    for (const Row& row : rows)
        for (QWidget* w : row.widgets)
            w->setFont(shell::scaledFont(w->font(), row.n, scale, row.weight));
    // Two lines kept for the note whatever it says, so that no row moves when it changes.
    ui.label_moderate_note->setMinimumHeight(2 *
                                             ui.label_moderate_note->fontMetrics().lineSpacing());
}
