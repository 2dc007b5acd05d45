/*
 * Builds a frameless panel with a row of colour buttons above a row of width buttons, and folds it
 * open and shut by animating its geometry. The button ids carry the data: a colour button's id is
 * its index in the colour table, a width button's id is the width itself. A click goes from its
 * button group to the matching slot, which sends it on as a signal. The panel's current height
 * decides which way the next animation runs.
 */
#include "annotation/drawcontrolsimpledialogtool.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QPropertyAnimation>
#include <QPushButton>

#include "annotation/boardgeometry.h"

namespace {
// Colour words of the buttons' style sheets, in table order.
const char* const kColorWords[] = {"black",   "red",    "blue",  "green",
                                   "#ffA500", "yellow", "white", "#00ff7f"};
// Each width doubles as the button's id in sizeGroup, so the values must stay distinct.
const int kWidths[] = {3, 7, 13, 20};
// Runs parallel to kWidths: the picture at an index belongs to the width at that index.
const char* const kWidthImages[] = {"Point_10", "Point_20", "Point_40", "Point_60"};
constexpr int kAnimationMs = 300;
}  // namespace

// Must keep the order of kColorWords, or a button would show one colour and report another. Index
// 3 is #008000 because that is what "green" means in a style sheet.
const QList<QColor>& DrawControlSimpleDialogTool::colorTable() {
    static const QList<QColor> table = {
        QColor(0x00, 0x00, 0x00),          QColor(0xff, 0x00, 0x00),
        QColor(0x00, 0x00, 0xff),          QColor(QStringLiteral("#008000")),
        QColor(QStringLiteral("#ffA500")), QColor(0xff, 0xff, 0x00),
        QColor(0xff, 0xff, 0xff),          QColor(QStringLiteral("#00ff7f"))};
    return table;
}

DrawControlSimpleDialogTool::DrawControlSimpleDialogTool(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("DrawControlSimpleDialogTool"));
    w = board::controlBarSize(board::primaryScreenWidth()).width();
    h = board::toolPanelHeight(w);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QDialog{background:#f0f0f0;}"));
    // The layout may not hold the panel open: it animates down to height 0.
    setMinimumSize(0, 0);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(2);
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    colorGroup = new QButtonGroup(this);
    for (int i = 0; i < 8; ++i) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("btn_color_%1").arg(i + 1));
        b->setFocusPolicy(Qt::NoFocus);
        b->setFlat(true);
        b->setMinimumSize(0, 0);
        // Ignored size hints let the grid squeeze the buttons to nothing while the panel folds.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        b->setStyleSheet(QStringLiteral(" background:%1;\n border:none;\n border-radius:0px;\n"
                                        "min-height:0px;")
                             .arg(QLatin1String(kColorWords[i])));
        colorGroup->addButton(b, i);
        // Both rows share 16 columns: eight colours span 2 each, four widths span 4 each. Width
        // button 1 thus covers columns 4 to 7, below colours 2 and 3.
        grid->addWidget(b, 0, i * 2, 1, 2);
    }
    sizeGroup = new QButtonGroup(this);
    sizeGroup->setExclusive(true);
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("btn_size_%1").arg(i + 1));
        b->setFocusPolicy(Qt::NoFocus);
        b->setCheckable(true);
        b->setMinimumSize(0, 0);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        b->setStyleSheet(QStringLiteral("QPushButton{border:none;min-height:0px;"
                                        "image:url(:/res/%1.png);}"
                                        "QPushButton:checked{background:#20202020;}")
                             .arg(QLatin1String(kWidthImages[i])));
        sizeGroup->addButton(b, kWidths[i]);
        grid->addWidget(b, 1, i * 4, 1, 4);
    }
    // The 3 is an id, so this checks the button of width 3, the pen width DrawWindow starts with.
    sizeGroup->button(3)->setChecked(true);
    connect(colorGroup, &QButtonGroup::idClicked, this,
            &DrawControlSimpleDialogTool::ColorButtonJudge);
    connect(sizeGroup, &QButtonGroup::idClicked, this,
            &DrawControlSimpleDialogTool::SizeButtonJudge);
    animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(kAnimationMs);
    // Height 0 means closed, so the first call of Animation opens the panel.
    resize(w, 0);
}

QPushButton* DrawControlSimpleDialogTool::colorButton(int index) const {
    return qobject_cast<QPushButton*>(colorGroup->button(index));
}

// Takes a position from 0 to 3, not a width: index 2 looks up id 13.
QPushButton* DrawControlSimpleDialogTool::sizeButton(int index) const {
    return qobject_cast<QPushButton*>(sizeGroup->button(kWidths[index]));
}

bool DrawControlSimpleDialogTool::animating() const {
    return animation->state() == QAbstractAnimation::Running;
}

// Toggles the panel at the bar position p. Closing ends at height 0 without hiding the window, so
// the height, not the visibility, tells open from closed.
void DrawControlSimpleDialogTool::Animation(QPoint p) {
    // A panel hidden while open still has its full height; resetting it makes this call open it
    // rather than close it.
    if (isHidden()) {
        resize(w, 0);
        show();
    }
    animation->stop();
    if (height() != 0) {
        // Open: shrink down into the bar's top edge.
        animation->setStartValue(QRect(p.x(), p.y() - h + 1, w, h));
        animation->setEndValue(QRect(p.x(), p.y(), w, 0));
    } else {
        // Closed: grow upwards from the bar's top edge.
        move(p);
        animation->setStartValue(QRect(p.x(), p.y(), w, 0));
        // The + 1 lets the open panel's last row fall on p.y(): with p.y() 500 and h 100 it covers
        // rows 401 to 500.
        animation->setEndValue(QRect(p.x(), p.y() - h + 1, w, h));
    }
    animation->start();
    raise();
}

// Uses the open position of Animation, so an open panel follows the bar without a jump.
void DrawControlSimpleDialogTool::moveToPos(QPoint p) { move(p.x(), p.y() - h + 1); }

void DrawControlSimpleDialogTool::ColorButtonJudge(int index) {
    if (index < 0 || index >= colorTable().size()) return;
    // The name has the form "#rrggbb", so index 4 sends "#ffa500".
    emit colorJudge(index, colorTable().at(index).name());
}

void DrawControlSimpleDialogTool::SizeButtonJudge(int width) { emit sizeJudge(width); }
