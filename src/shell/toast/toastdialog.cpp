/*
 * Shows one shared notification that slides up at the bottom right of the primary screen and back
 * down. A plain message leaves by a timer, while one with a progress bar stays until updateProcess
 * reports the end or it is closed by hand. Each slide passes through slideTo, which discards the
 * previous animation first, so a new message can take over at any moment.
 */
#include "shell/toast/toastdialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/config.h"

namespace {
// The toast's own look. Every corner is opaque: without a compositing manager a
// translucent corner shows black.
const char kStyle[] =
    "ToastDialog{background:#808080;}"
    "QWidget#widget_title{background:#292929;}"
    "QLabel#label_toast_title{color:white;font-weight:bold;}"
    "QWidget#widget_center{background:#F0F0F0;}"
    "QLabel#label_msg{color:black;}"
    "QPushButton#btn_toast_close{padding:6px;border:none;border-radius:100px;color:white;"
    "background:transparent;}"
    "QPushButton#btn_toast_close:hover{color:white;background:red;}"
    "QProgressBar{border:1px solid #808080;background:white;text-align:center;color:black;}"
    "QProgressBar::chunk{background:#1B89CA;}";

QRect available() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen a nominal 1920 by 1080 area keeps the size and position arithmetic working.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}
}  // namespace

// The lock covers creation only. As a widget the toast must still be created and used on the GUI
// thread.
ToastDialog* ToastDialog::instance() {
    static QMutex mutex;
    static ToastDialog* toast = nullptr;
    QMutexLocker lock(&mutex);
    if (!toast) toast = new ToastDialog;
    return toast;
}

ToastDialog::ToastDialog(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("ToastDialog"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet(QString::fromLatin1(kStyle));
    // Grows with wide screens but never shrinks: 3840 pixels give a factor of 2 and a toast of 720
    // by 300, while 1366 pixels keep 360 by 150.
    const float f = qMax(1.0f, float(available().width()) / 1920.0f);
    setFixedSize(int(360 * f), int(150 * f));

    auto* column = new QVBoxLayout(this);
    // The one-pixel margins let the dialog's grey background show as a frame; the title bar covers
    // the top edge.
    column->setContentsMargins(1, 0, 1, 1);
    column->setSpacing(0);
    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("widget_title"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(int(36 * f));
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(8, 0, 4, 0);
    auto* icon = new QLabel(titleBar);
    icon->setObjectName(QStringLiteral("label_icon"));
    icon->setPixmap(
        QPixmap(QStringLiteral(":/res/icon.png"))
            .scaled(int(20 * f), int(20 * f), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    titleLabel = new QLabel(titleBar);
    titleLabel->setObjectName(QStringLiteral("label_toast_title"));
    closeButton = new QPushButton(QStringLiteral("\u2715"), titleBar);
    closeButton->setObjectName(QStringLiteral("btn_toast_close"));
    closeButton->setFocusPolicy(Qt::NoFocus);
    titleRow->addWidget(icon);
    titleRow->addWidget(titleLabel, 1);
    titleRow->addWidget(closeButton);
    column->addWidget(titleBar);

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("widget_center"));
    body->setAttribute(Qt::WA_StyledBackground);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(12, 8, 12, 12);
    messageLabel = new QLabel(body);
    messageLabel->setObjectName(QStringLiteral("label_msg"));
    messageLabel->setWordWrap(true);
    progress = new QProgressBar(body);
    progress->setObjectName(QStringLiteral("progressBar"));
    progress->setRange(0, 100);
    progress->setValue(0);
    bodyColumn->addWidget(messageLabel, 1);
    bodyColumn->addWidget(progress);
    column->addWidget(body, 1);

    connect(closeButton, &QPushButton::clicked, this, &ToastDialog::on_btn_toast_close_clicked);
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &ToastDialog::closeAnimation);

    const QRect area = available();
    // Parked just below the visible area, so the first message rises from there.
    move(area.x() + area.width() - width(), area.y() + area.height());
}

QPoint ToastDialog::shownPosition() const {
    // The area is read anew at each call, so a changed screen or panel counts. For an area of 1920
    // by 1040 and a toast of 360 by 150 this gives (1560, 890).
    const QRect area = available();
    return {area.x() + area.width() - width(), area.y() + area.height() - height()};
}

QPoint ToastDialog::leftPosition() const {
    const QRect area = available();
    // Fifty pixels beyond the lower edge, at (1560, 1090) in the same example.
    return {area.x() + area.width() - width(), area.y() + area.height() + 50};
}

void ToastDialog::show(const QString& title, const QString& message, const QString& finished,
                       bool showProgress) {
    TAVORA_LOG("toast: %s: %s", qPrintable(title), qPrintable(message));
    titleLabel->setText(title);
    messageLabel->setText(message);
    finishedText = finished;
    progressFlag = showProgress;
    progress->setVisible(showProgress);
    if (showProgress) progress->setValue(0);
    // If the last toast is still leaving, this turns it round from where it is and drops its
    // pending hide, which would otherwise take the new message away.
    slideTo(shownPosition(), false);
    // A countdown left from the previous message must not close this one; only a message without
    // progress gets a new one.
    timer.stop();
    if (!showProgress) timer.start(4000);
    // Named in full because this class has its own show.
    QWidget::show();
    raise();
}

void ToastDialog::tip(QString str) { show(tr("tip"), str, QString(), false); }

void ToastDialog::updateProcess(qint64 read, qint64 total) {
    // An unknown or empty total would divide by zero.
    if (total <= 0) return;
    // Multiplied in 64 bits before the division, so large byte counts fit: 512 of 2048 gives 25.
    progress->setValue(int(read * 100 / total));
    if (read >= total) {
        messageLabel->setText(finishedText);
        // Leaves the finished text readable for a second before the toast slides out.
        timer.start(1000);
    }
}

void ToastDialog::closeAnimation() {
    // The close button can come before the timer; a later timeout would start the slide again.
    timer.stop();
    slideTo(leftPosition(), true);
}

void ToastDialog::on_btn_toast_close_clicked() { closeAnimation(); }

void ToastDialog::clearAll() {
    if (!animation) return;
    // Disconnected first, so that no finished signal from the dropped animation can still hide the
    // toast.
    animation->disconnect();
    animation->stop();
    delete animation.data();
}

void ToastDialog::slideTo(QPoint target, bool hideAtEnd) {
    clearAll();
    animation = new QPropertyAnimation(this, "pos", this);
    animation->setDuration(1000);
    // Starts at the present position, so an interrupted slide continues without a jump.
    animation->setStartValue(pos());
    animation->setEndValue(target);
    // Off screen it is also unmapped, so it can never hang into a screen below.
    if (hideAtEnd) connect(animation, &QPropertyAnimation::finished, this, &QWidget::hide);
    animation->start();
}

QString ToastDialog::titleText() const { return titleLabel->text(); }
QString ToastDialog::messageText() const { return messageLabel->text(); }
int ToastDialog::progressValue() const { return progress->value(); }
// Asks about the bar's own state; isVisible would also be false whenever the whole toast is
// hidden.
bool ToastDialog::progressShown() const { return !progress->isHidden(); }
