/*
 * Shows the device password on a small plate at the top of the primary screen, above other
 * windows. SignalUpdate leads to updateWindowEvent, which reads the setting and shows or hides the
 * plate. A changed size runs resizeEvent, which cuts the mask again and moves the plate to its
 * default place. The compositor's state picks between a translucent plate and an opaque one shaped
 * by a mask.
 */
#include "presentation/pinDialog/pindialog.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "app/settings.h"
#include "platform/compositor.h"

// The lock covers only the creation. As this makes a widget, the first call has to come from the
// GUI thread.
PinDialog* PinDialog::instance() {
    static QMutex creation;
    static PinDialog* dialog = nullptr;
    QMutexLocker locker(&creation);
    if (!dialog) dialog = new PinDialog();
    return dialog;
}

// The font grows with screens wider than 1920 and never falls below 32 px: a width of 2560 gives a
// factor of 1.33 and int(42.67), so 42 px.
QString PinDialog::styleForScreenWidth(int width) {
    const float factor = float(width) / 1920.0f;
    const QString rest = QStringLiteral(
        "px \"微软雅黑\"; border-bottom-right-radius:5px;border-bottom-left-radius:5px;"
        "background-color: #c0ffffff;color: rgb(0, 0, 0)");
    if (factor <= 1.0f) return QStringLiteral("font: 32") + rest;
    return QStringLiteral("font: ") + QString::number(int(32 * factor)) + rest;
}

// Works by replacing the colour text, so the literal here must match the one in
// styleForScreenWidth exactly.
QString PinDialog::opaqueStyleForScreenWidth(int width) {
    return styleForScreenWidth(width).replace(QStringLiteral("#c0ffffff"),
                                              QStringLiteral("#ffffff"));
}

PinDialog::PinDialog() : QDialog(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    // Stays over the full-screen container without taking the focus from anyone.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    label = new QLabel(QStringLiteral("000000"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(10, 5, 10, 5);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(label);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The panel is exactly its plate: nothing around it to show through or black.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addLayout(row);
    column->addStretch();
    // With the default connection type, a signal emitted on another thread is queued to the
    // dialog's own thread, where widgets may be touched.
    connect(this, &PinDialog::SignalUpdate, this, &PinDialog::updateWindowEvent);
    auto* compositor = platform::CompositorWatch::instance();
    applyCompositing(compositor->active());
    connect(compositor, &platform::CompositorWatch::activeChanged, this,
            &PinDialog::applyCompositing);
}

void PinDialog::applyCompositing(bool composited) {
    // An empty style sheet marks the first call, which must go through even if the state equals
    // the initial value of translucent.
    if (composited == translucent && !label->styleSheet().isEmpty()) return;
    // Set before updateMask runs, which reads it to choose between clearing and cutting the mask.
    translucent = composited;
    const bool wasVisible = isVisible();
    QScreen* screen = QGuiApplication::primaryScreen();
    const int width = screen ? screen->geometry().width() : 1920;
    label->setStyleSheet(composited ? styleForScreenWidth(width)
                                    : opaqueStyleForScreenWidth(width));
    // Only the plate is drawn: no frame of the application's dialog rule around it.
    setStyleSheet(composited
                      ? QStringLiteral("PinDialog { border: none; background: transparent; }")
                      : QStringLiteral("PinDialog { border: none; background: #ffffff; }"));
    setAttribute(Qt::WA_TranslucentBackground, composited);
    // Translucency also switched the background off; the opaque plate needs it back.
    setAttribute(Qt::WA_NoSystemBackground, composited);
    setAttribute(Qt::WA_StyledBackground, true);
    // The window's visual is chosen when it is created: make it anew.
    if (testAttribute(Qt::WA_WState_Created)) setWindowFlags(windowFlags());
    updateMask();
    if (wasVisible) {
        show();
        raise();
    }
}

void PinDialog::updateMask() {
    if (translucent) {
        clearMask();
        return;
    }
    // The plate's rounded lower corners, cut by the window's shape.
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    QPainterPath path;
    // QRectF's right and bottom are the true edges: a plate 200 wide gives 200 here, where
    // QRect::right() would give 199 and lose a column.
    const QRectF r(rect());
    const qreal radius = 5;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - radius);
    // The corner itself is the control point, so the curve runs from 5 px above it to 5 px beside
    // it, matching the 5px radius in the label's style.
    path.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
    path.lineTo(r.left() + radius, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
    path.closeSubpath();
    painter.drawPath(path);
    // The painter has to let go of the bitmap before it is used as the mask.
    painter.end();
    setMask(shape);
}

QString PinDialog::labelText() const { return label->text(); }
QString PinDialog::labelStyle() const { return label->styleSheet(); }

void PinDialog::updateWindowEvent() {
    const QString password = settings::devicePassword();
    if (password.isEmpty()) {
        hide();
        return;
    }
    // A text of another width resizes the dialog through its fixed-size layout, and resizeEvent
    // then places it again.
    label->setText(password);
    show();
    raise();
}

void PinDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    updateMask();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    // Shrinking the area by the dialog's size and 200 px makes its top right corner the dialog's
    // position: in an area 1920 wide starting at 0, a dialog 180 wide goes to x = 1539, about 200
    // px short of the right edge. This also undoes an earlier drag.
    area.setSize(area.size() - size() - QSize(200, 0));
    move(area.topRight());
}

void PinDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging = true;
    // The grab point within the dialog: pressed at x = 1600 with the dialog at 1539, it is 61, so
    // moving the mouse to 1500 puts the dialog at 1439.
    dragOffset = event->globalPosition().toPoint() - pos();
}

void PinDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !dragging) return;
    QPoint target = event->globalPosition().toPoint() - dragOffset;
    // Only sideways movement is kept; the plate stays at the top, at y = 0.
    target.setY(0);
    move(target);
}

void PinDialog::mouseReleaseEvent(QMouseEvent* event) {
    Q_UNUSED(event);
    dragging = false;
    hide();
    // Reads the password again, so the plate comes back with the current one, or stays hidden if
    // it is now empty.
    updateWindowEvent();
}
