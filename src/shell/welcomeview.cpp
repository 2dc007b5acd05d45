#include "shell/welcomeview.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <spdlog/spdlog.h>

#include "app/settings.h"
#include "browsershare/shareservice.h"
#include "presentation/client_window_manager.h"
#include "shell/tavoramain.h"

namespace {
QLabel* text(QWidget* parent, int points, bool bold = false) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(points);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color:white; background:transparent;"));
    return label;
}
}  // namespace

WelcomeView::WelcomeView(QWidget* parent)
    // Kept below every other window and never focused: with a window manager a new
    // ordinary window comes on top and takes the keyboard, over the main window and its
    // dialogs, each time the last sender leaves.
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                          Qt::WindowDoesNotAcceptFocus),
      room_(text(this, 48, true)),
      join_(text(this, 22)),
      qr_(new QLabel(this)),
      password_(text(this, 30, true)),
      clock_(text(this, 28)),
      fingerprint_(text(this, 16)),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("welcome_view"));
    setWindowTitle(tr("Welcome"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    qr_->setAlignment(Qt::AlignCenter);
    qr_->setStyleSheet(QStringLiteral("background:white; padding:16px;"));
    fingerprint_->setStyleSheet(QStringLiteral("color:#c8d0dc; background:transparent;"));
    // The middle is left free: the main window, when open, sits there above this view.
    auto* left = new QVBoxLayout();
    left->addStretch(1);
    left->addWidget(join_);
    left->addWidget(qr_, 0, Qt::AlignHCenter);
    left->addStretch(1);
    auto* right = new QVBoxLayout();
    right->addStretch(1);
    right->addWidget(password_);
    right->addSpacing(24);
    right->addWidget(fingerprint_);
    right->addStretch(1);
    auto* middle = new QHBoxLayout();
    middle->addLayout(left, 1);
    middle->addSpacing(720);
    middle->addLayout(right, 1);
    join_->setWordWrap(true);
    fingerprint_->setWordWrap(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->addWidget(clock_);
    column->addWidget(room_);
    column->addLayout(middle, 1);
    connect(timer_, &QTimer::timeout, this, &WelcomeView::refresh);
    timer_->start(1000);
    // At once when the room changes, not up to a second later: a first share is not
    // kept waiting behind this view, nor the screen left bare when the last one goes.
    connect(client_window_manager::instance(), &client_window_manager::roomChanged, this,
            &WelcomeView::refresh);
    QTimer::singleShot(0, this, &WelcomeView::refresh);
}

QString WelcomeView::chromiumFingerprint(const QString& fingerprint) {
    const QStringList pairs = fingerprint.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList lines;
    for (qsizetype i = 0; i < pairs.size(); i += 16)
        lines.append(pairs.mid(i, 16).join(QLatin1Char(' ')));
    return lines.join(QLatin1Char('\n'));
}

void WelcomeView::refresh() {
    client_window_manager* manager = client_window_manager::instance();
    const bool wanted = settings::welcomeScreenEnabled() && manager->activeWindowList().isEmpty();
    if (!wanted) {
        if (isVisible()) {
            hide();
            spdlog::info("welcome view hidden");
        }
        return;
    }
    const QString address = ShareService::address();
    if (address != shownAddress_) {
        shownAddress_ = address;
        qr_->setVisible(!address.isEmpty());
        if (!address.isEmpty()) qr_->setPixmap(TavoraMain::qrBitmap(address, 2.0));
        join_->setText(address.isEmpty()
                           ? tr("Share your screen with a sender app")
                           : tr("Share your screen: open") + QLatin1Char('\n') + address);
        const QString print = ShareService::fingerprint();
        fingerprint_->setText(
            print.isEmpty()
                ? QString()
                : tr("Certificate fingerprint (SHA-256); compare it with the one your browser "
                     "shows for this page before you share:") +
                      QLatin1Char('\n') + chromiumFingerprint(print));
    }
    room_->setText(settings::deviceName());
    const QString password = settings::devicePassword();
    password_->setVisible(!password.isEmpty());
    password_->setText(tr("Password: %1").arg(password));
    clock_->setText(QTime::currentTime().toString(QStringLiteral("HH:mm")));
    const QString picture = settings::welcomeBackground();
    if (picture != backgroundPath_) {
        backgroundPath_ = picture;
        background_ = picture.isEmpty() ? QPixmap() : QPixmap(picture);
        update();
    }
    // The display the receiver shows senders on, followed when it changes.
    if (QScreen* screen = QGuiApplication::primaryScreen();
        screen && geometry() != screen->geometry())
        setGeometry(screen->geometry());
    if (!isVisible()) {
        // Below the PC's own windows before it maps (a mapped window keeps its place in
        // the stack), so the main window is never covered, not even for a frame.
        winId();
        lower();
        show();
        lower();
        spdlog::info("welcome view shown");
    }
}

void WelcomeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1d, 0x24, 0x30));
    if (!background_.isNull())
        painter.drawPixmap(rect(), background_.scaled(size(), Qt::KeepAspectRatioByExpanding,
                                                      Qt::SmoothTransformation));
}
