#include "presentation/pinDialog/pindialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMutex>
#include <QScreen>
#include <QVBoxLayout>

#include "app/settings.h"

PinDialog* PinDialog::instance() {
    static QMutex creation;
    static PinDialog* dialog = nullptr;
    QMutexLocker locker(&creation);
    if (!dialog) dialog = new PinDialog();
    return dialog;
}

QString PinDialog::styleForScreenWidth(int width) {
    const float factor = float(width) / 1920.0f;
    const QString rest = QStringLiteral(
        "px \"微软雅黑\"; border-bottom-right-radius:5px;border-bottom-left-radius:5px;"
        "background-color: #c0ffffff;color: rgb(0, 0, 0)");
    if (factor <= 1.0f) return QStringLiteral("font: 32") + rest;
    return QStringLiteral("font: ") + QString::number(int(32 * factor)) + rest;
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
    QScreen* screen = QGuiApplication::primaryScreen();
    label->setStyleSheet(styleForScreenWidth(screen ? screen->geometry().width() : 1920));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(label);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    column->addStretch();
    connect(this, &PinDialog::SignalUpdate, this, &PinDialog::updateWindowEvent);
}

QString PinDialog::labelText() const { return label->text(); }
QString PinDialog::labelStyle() const { return label->styleSheet(); }

void PinDialog::updateWindowEvent() {
    const QString password = settings::devicePassword();
    if (password.isEmpty()) {
        hide();
        return;
    }
    label->setText(password);
    show();
    raise();
}

void PinDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    area.setSize(area.size() - size() - QSize(200, 0));
    move(area.topRight());
}

void PinDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging = true;
    dragOffset = event->globalPosition().toPoint() - pos();
}

void PinDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !dragging) return;
    QPoint target = event->globalPosition().toPoint() - dragOffset;
    target.setY(0);
    move(target);
}

void PinDialog::mouseReleaseEvent(QMouseEvent* event) {
    Q_UNUSED(event);
    dragging = false;
    hide();
    updateWindowEvent();
}
