/*
 * Builds a frameless strip of four buttons and turns their clicks into signals; DrawWindow
 * connects these to the drawing surface and to its own show and hide logic, so nothing here
 * touches the ink. Colour and width choices travel from the tool panel through the two Judge slots
 * and out again as SignalColor and SignalValue. Each button slot first asks the shared DragClick
 * whether the press was short enough, because the same buttons also drag the bar. Saving runs in
 * two stages, with a timer between hiding the windows and grabbing the screen.
 */
#include "annotation/drawcontrolsimpledialog.h"
#include "shell/toast/toastdialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include "annotation/boardgeometry.h"
#include "annotation/dragclick.h"
#include "annotation/drawcontrolsimpledialogtool.h"
#include "app/config.h"

namespace {
// Time for the bar and the panel to leave the screen before it is grabbed.
constexpr int kHideBeforeGrabMs = 100;

// The zero minimum size and expanding policy let the layout squeeze the buttons into the bar's
// fixed size, whatever their style would ask for. `name` becomes the object name and is read as
// Latin-1.
QPushButton* barButton(QWidget* parent, QHBoxLayout* row, const char* name, const QString& style) {
    // Each button sits in a container of its own.
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(box);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    button->setMinimumSize(0, 0);
    button->setStyleSheet(style);
    layout->addWidget(button);
    row->addWidget(box);
    return button;
}

// `image` is a file name under :/res, so "clear.png" yields url(:/res/clear.png). The gradient
// shows only while the button is held down.
QString pressedStyle(const char* image) {
    return QStringLiteral(
               "QPushButton{border:none;min-height:0px;margin:4px;image:url(:/res/%1);}"
               "QPushButton:pressed{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
               "stop:0 #1B89CA,stop:1 #1077B5);}")
        .arg(QLatin1String(image));
}

// The whole desktop (every screen), drawing included.
QPixmap grabDesktop() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return QPixmap();
    // grabWindow counts from the primary screen's own corner, while virtualGeometry is in desktop
    // coordinates, hence the subtraction. With the primary screen at x = 1920 and a second one to
    // its left at x = 0, the grab starts at 0 - 1920 = -1920.
    const QRect all = screen->virtualGeometry();
    const QRect own = screen->geometry();
    return screen->grabWindow(0, all.x() - own.x(), all.y() - own.y(), all.width(), all.height());
}
}  // namespace

DrawControlSimpleDialog::DrawControlSimpleDialog(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("DrawControlSimpleDialog"));
    const QSize size = board::controlBarSize(board::primaryScreenWidth());
    setFixedSize(size);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("barInner"));
    inner->setFixedSize(size);
    inner->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the grey on this widget; a bare background rule would pass down to the
    // buttons as well.
    inner->setStyleSheet(QStringLiteral("#barInner{background:#2b2b2b;}"));
    outer->addWidget(inner);
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Red matches the pen colour DrawWindow sets at the start. ColorButtonJudge later replaces
    // this whole style, so a change to the margin or the icon belongs in both places.
    btn_pen = barButton(inner, row, "btn_pen",
                        QStringLiteral("\n margin: 5px;\t \n border-image: "
                                       "url(:/res/pen_stete.png); \n background: red;\n"));
    btn_clear = barButton(inner, row, "btn_clear", pressedStyle("clear.png"));
    btn_save = barButton(inner, row, "btn_save", pressedStyle("save.png"));
    btn_hide =
        barButton(inner, row, "btn_hide",
                  QStringLiteral("QPushButton{border:none;min-height:0px;margin:4px;"
                                 "image:url(:/res/close_draw.png);}"
                                 "QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
                                 "stop:0 #e04343,stop:1 #b81c1c);}"));
    drag = new DragClick(this);
    for (QPushButton* b : {btn_pen, btn_clear, btn_save, btn_hide})
        drag->watch(b);
    // The slots are connected by hand. Their names also fit Qt's on_object_signal pattern, so
    // adding a connectSlotsByName call would run each of them twice per click.
    connect(btn_pen, &QPushButton::clicked, this, &DrawControlSimpleDialog::on_btn_pen_clicked);
    connect(btn_clear, &QPushButton::clicked, this, &DrawControlSimpleDialog::on_btn_clear_clicked);
    connect(btn_save, &QPushButton::clicked, this, &DrawControlSimpleDialog::on_btn_save_clicked);
    connect(btn_hide, &QPushButton::clicked, this, &DrawControlSimpleDialog::on_btn_hide_clicked);

    toolPanel = new DrawControlSimpleDialogTool(this);
    toolPanel->resize(size.width(), 0);
    // Height 0 leaves it unmapped: nothing appears until the pen button opens it.
    toolPanel->show();
    connect(this, &DrawControlSimpleDialog::StartAnimation, toolPanel,
            &DrawControlSimpleDialogTool::Animation);
    connect(this, &DrawControlSimpleDialog::MoveSignal, toolPanel,
            &DrawControlSimpleDialogTool::moveToPos);
    connect(toolPanel, &DrawControlSimpleDialogTool::colorJudge, this,
            &DrawControlSimpleDialog::ColorButtonJudge);
    connect(toolPanel, &DrawControlSimpleDialogTool::sizeJudge, this,
            &DrawControlSimpleDialog::SizeButtonJudge);
}

void DrawControlSimpleDialog::hideTool() { toolPanel->hide(); }

QString DrawControlSimpleDialog::saveFolder() {
    // The Desktop when there is one, else Pictures (made if need be), else home: never a
    // folder that does not exist, where the dialog would fall back to the working folder.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString home = QDir::homePath();
    // A desktop entry that points at the home folder itself counts as having no desktop, and the
    // search moves on to Pictures. mkpath also succeeds when the folder already exists.
    if (QDir(desktop).exists() && QDir(desktop) != QDir(home)) return desktop;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir().mkpath(pictures)) return pictures;
    return home;
}

// The bar follows the pointer during a drag, so the release still lands on the button and emits
// clicked. A press of 150 ms passes isClick; one of 350 ms exceeds kClickMs (200) and is ignored.
void DrawControlSimpleDialog::on_btn_pen_clicked() {
    if (drag->isClick()) emit StartAnimation(pos());
}

void DrawControlSimpleDialog::on_btn_clear_clicked() {
    if (!drag->isClick()) return;
    // Without a parent, or with the board hidden, the click does nothing.
    if (parentWidget() && parentWidget()->isVisible()) emit SignalClear();
}

// DrawWindow::close_click clears the ink, brings back the floating button and hides the board, but
// leaves the bar and the panel alone, so both are hidden here first.
void DrawControlSimpleDialog::on_btn_hide_clicked() {
    if (!drag->isClick()) return;
    toolPanel->hide();
    hide();
    emit SignalClose();
}

// Only the bar and the panel are hidden; the board stays up so that its ink is in the picture.
// With `this` as the timer's context, the grab is dropped if the bar is destroyed during the wait.
void DrawControlSimpleDialog::on_btn_save_clicked() {
    if (!drag->isClick()) return;
    hide();
    const bool toolWasVisible = toolPanel->isVisible();
    if (toolWasVisible) toolPanel->hide();
    QTimer::singleShot(kHideBeforeGrabMs, this,
                       [this, toolWasVisible] { grabAndSave(toolWasVisible); });
}

void DrawControlSimpleDialog::grabAndSave(bool toolWasVisible) {
    QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    // The grab has to come before show(), or the bar would be in the picture. It is also complete
    // before the file dialog opens, so the dialog can't appear in it.
    const QPixmap picture = grabDesktop();
    show();
    if (toolWasVisible) toolPanel->show();
    const QString suffix = QStringLiteral("png");
    // The filter expands to "PNG Files (*.png);;All Files (*)".
    QFileDialog dialog(this, tr("Save As"),
                       saveFolder() + QLatin1Char('/') + name + QLatin1Char('.') + suffix,
                       tr("%1 Files (*.%2);;All Files (*)").arg(QStringLiteral("PNG"), suffix));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Its own plain colours: the board's dark style would otherwise reach it, black on black.
    dialog.setStyleSheet(QStringLiteral(
        "QWidget { color: #202020; background-color: #f2f2f2; }"
        "QLineEdit, QListView, QTreeView, QComboBox { background-color: white; color: #202020; }"));
    // exec() runs its own event loop until the user decides. value(0) gives an empty string for an
    // empty selection, which is then treated like a cancel.
    const QString path =
        dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    if (!path.isEmpty()) {
        // PNG whatever the chosen name ends with.
        if (picture.save(path, "PNG"))
            ToastDialog::instance()->tip(tr("Saved to %1").arg(path));
        else
            TAVORA_LOG("annotation picture not written");
    }
    emit saved(path);
}

// The width is passed on unchecked; DrawWindow::penWidth ignores values of 0 or less.
void DrawControlSimpleDialog::SizeButtonJudge(int width) {
    TAVORA_LOG("click id: %d", width);
    emit SignalValue(width);
}

// `name` is used both as a style sheet colour and by QColor, so it must be valid in both. If
// QColor can't parse it, DrawWindow::penColor keeps the previous pen. Index 0 selects the white
// variant of the icon.
void DrawControlSimpleDialog::ColorButtonJudge(int index, QString name) {
    const QString icon = index == 0
                             ? QStringLiteral("border-image: url(:/res/pen_stete_white.png);")
                             : QStringLiteral("border-image: url(:/res/pen_stete.png);");
    btn_pen->setStyleSheet(QStringLiteral("margin: 5px;") + icon + QStringLiteral("background: ") +
                           name + QStringLiteral(";"));
    emit SignalColor(QColor(name));
}

void DrawControlSimpleDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        // Distance from the bar's corner to the pointer, kept constant while dragging. Bar at
        // (100, 50) and press at (130, 60) give (30, 10); a pointer at (230, 160) then moves the
        // bar to (200, 150).
        dragOffset = event->globalPosition().toPoint() - pos();
    }
    QDialog::mousePressEvent(event);
}

void DrawControlSimpleDialog::mouseMoveEvent(QMouseEvent* event) {
    // Checking the held buttons as well stops the bar from following the pointer if the release
    // was never delivered here.
    if (dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - dragOffset);
    QDialog::mouseMoveEvent(event);
}

void DrawControlSimpleDialog::mouseReleaseEvent(QMouseEvent* event) {
    dragging = false;
    QDialog::mouseReleaseEvent(event);
}

// Runs for moves by DragClick, by the background drag and by board::place alike, so none of them
// has to tell the panel itself.
void DrawControlSimpleDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The tool panel rides on the bar wherever it goes.
    emit MoveSignal(pos());
}
