#include "fleet/messagewindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "app/config.h"

namespace fleet {

MessageWindow* MessageWindow::instance() {
    static MessageWindow* window = new MessageWindow();  // lives as long as the program
    return window;
}

MessageWindow::MessageWindow()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("fleetMessage"));
    setWindowTitle(QStringLiteral("Message"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    label_ = new QLabel(this);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 24, 48, 24);
    layout->addWidget(label_);
    expiry_.setSingleShot(true);
    connect(&expiry_, &QTimer::timeout, this, &MessageWindow::withdraw);
    connect(&keepOnTop_, &QTimer::timeout, this, [this] { raise(); });
}

QString MessageWindow::text() const { return label_->text(); }

void MessageWindow::place() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 720);
    const bool emergency = level_ == Level::Emergency;
    // Above the window manager's stacking, so no managed window (a full-screen share
    // included) can come in front of it.
    setWindowFlag(Qt::X11BypassWindowManagerHint, emergency);
    // In the style sheet: the program's theme sets label fonts there, above setFont().
    const int pixels = qMax(24, area.height() / (emergency ? 14 : 20));
    const char* colours = emergency                  ? "background:#b00020;color:white;"
                          : level_ == Level::Warning ? "background:#f2a900;color:black;"
                                                     : "background:#0b3d91;color:white;";
    setStyleSheet(
        QStringLiteral("QWidget#fleetMessage{%1} QLabel{%1 font-size:%2px; font-weight:bold;}")
            .arg(QLatin1String(colours))
            .arg(pixels));
    setGeometry(emergency ? area : QRect(area.x(), area.y(), area.width(), area.height() / 5));
}

void MessageWindow::showMessage(const QString& text, Level level, int durationSeconds) {
    level_ = level;
    label_->setText(text);
    const bool wasVisible = isVisible();
    if (wasVisible) {
        closing_ = true;
        hide();  // the bypass flag only takes effect on a new native window
        closing_ = false;
    }
    place();
    show();
    raise();
    keepOnTop_.start(level == Level::Emergency ? 500 : 2000);
    expiry_.start(durationSeconds * 1000);
    TAVORA_LOG("fleet: %s message on screen for %d s", levelName(level), durationSeconds);
}

void MessageWindow::withdraw() {
    expiry_.stop();
    keepOnTop_.stop();
    closing_ = true;
    hide();
    closing_ = false;
}

void MessageWindow::closeEvent(QCloseEvent* event) {
    if (closing_ || level_ != Level::Emergency) {
        event->accept();
        keepOnTop_.stop();
        expiry_.stop();
        return;
    }
    event->ignore();  // an emergency stays until it expires or is withdrawn
}

void MessageWindow::mousePressEvent(QMouseEvent* event) {
    if (level_ != Level::Emergency) withdraw();
    event->accept();
}

void MessageWindow::keyPressEvent(QKeyEvent* event) { event->accept(); }

}  // namespace fleet
