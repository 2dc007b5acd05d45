/*
 * Paints an on/off switch as a pill with a sliding knob. A click or setChecked() changes the
 * checked state at once and starts the timer, whose ticks move the knob offset toward the matching
 * end and repaint. The painted shapes come from cached geometry, which is refreshed whenever the
 * widget's size differs from the one it was computed for.
 */
#include "shell/switchwidget/switchwidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "app/config.h"

SwitchWidget::SwitchWidget(QWidget* parent) : QWidget(parent), timer(new QTimer(this)) {
    // Only the pill is painted; the parent's background shows around it.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(60, 30);
    timer->setInterval(1);
    connect(timer, &QTimer::timeout, this, &SwitchWidget::timerout);
    updateGeometryValues();
}

void SwitchWidget::syncGeometry() {
    // A hidden widget gets its resize event only when shown; the geometry is needed before.
    if (size() != geometrySize) updateGeometryValues();
}

// The pill is a rectangle between two round caps, and the knob's centre slides by travel from the
// left cap's centre to the right one's. At 60 x 30, a border of 2 would give a radius of 14 and a
// travel of 30.
void SwitchWidget::updateGeometryValues() {
    geometrySize = size();
    const qreal w = width(), h = height(), b = border;
    const qreal innerHeight = h - b;
    radius = innerHeight / 2;
    travel = w - b - 2 * radius;
    track = QRect(int(b / 2 + radius), int(b / 2), int(travel), int(innerHeight));
    leftCentre = QPointF(track.x(), track.y() + radius);
    rightCentre = QPointF(track.x() + travel, track.y() + radius);

    offTrack = QLinearGradient(0, track.top(), 0, track.top() + track.height());
    offTrack.setColorAt(0, QColor(56, 56, 56));
    offTrack.setColorAt(0.2, QColor(85, 85, 85));
    offTrack.setColorAt(0.5, QColor(93, 93, 93));
    offTrack.setColorAt(0.8, QColor(85, 85, 85));
    offTrack.setColorAt(1, QColor(56, 56, 56));
    offCap = QRadialGradient(rightCentre, radius);
    offCap.setColorAt(0, QColor(93, 93, 93));
    offCap.setColorAt(0.6, QColor(85, 85, 85));
    offCap.setColorAt(1, QColor(56, 56, 56));

    onTrack = QLinearGradient(0, track.top(), 0, track.top() + track.height());
    onTrack.setColorAt(0, QColor(159, 55, 2));
    onTrack.setColorAt(0.2, QColor(223, 89, 0));
    onTrack.setColorAt(0.5, QColor(235, 97, 0));
    onTrack.setColorAt(0.8, QColor(233, 89, 0));
    onTrack.setColorAt(1, QColor(159, 55, 2));
    onCap = QRadialGradient(leftCentre, radius);
    onCap.setColorAt(0, QColor(235, 97, 0));
    onCap.setColorAt(0.55, QColor(233, 89, 0));
    onCap.setColorAt(1, QColor(159, 55, 2));

    // Puts the knob at its end position, so a resize cuts a running slide short.
    knobOffset = checked ? travel : 0;
}

void SwitchWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGeometryValues();
}

// Later shapes cover earlier ones: the off colours first, then the on colours as far as the knob
// has moved, and the knob last.
void SwitchWidget::paintEvent(QPaintEvent*) {
    syncGeometry();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(offCap);
    painter.drawEllipse(rightCentre, radius, radius);
    painter.setBrush(offTrack);
    painter.drawRect(track);
    painter.setBrush(onCap);
    painter.drawEllipse(leftCentre, radius, radius);
    painter.setBrush(onTrack);
    painter.drawRect(QRectF(track.x(), track.y(), knobOffset, track.height()));
    const qreal knob = height() / 2 - 3;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(leftCentre.x() + knobOffset, leftCentre.y()), knob, knob);
}

void SwitchWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // Clicks are ignored until the slide started by the previous click has ended.
    if (animating) return;
    // Must come before the flip: a refresh sets the knob from the checked state, so afterwards it
    // would jump to the new end instead of sliding.
    syncGeometry();
    animating = true;
    checked = !checked;
    // Both signals go out before the slide starts. A slot may call setChecked() to undo the flip,
    // as the ticks follow whatever state is then current.
    emit clicked();
    emit clicked(checked);
    TAVORA_LOG("switch %s", checked ? "on" : "off");
    timer->start();
}

// Emits no clicked signal and does not block clicks while the knob slides.
void SwitchWidget::setChecked(bool value) {
    syncGeometry();
    checked = value;
    timer->start();
}

// One tick moves the knob by travel / steps from wherever it is, so a change of state midway
// simply turns it round. The clamp keeps it from passing the end.
void SwitchWidget::timerout() {
    syncGeometry();
    const qreal step = travel / steps;
    const qreal target = checked ? travel : 0;
    if (checked)
        knobOffset = std::min(knobOffset + step, target);
    else
        knobOffset = std::max(knobOffset - step, target);
    // Float steps may stop a hair short of the end: land exactly on it.
    if (std::abs(knobOffset - target) < step / 1000) knobOffset = target;
    // The exact comparison works because the clamp or the snap above assigns the target itself.
    if (knobOffset == target) {
        timer->stop();
        animating = false;
    }
    update();
}
