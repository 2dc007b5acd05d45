/*
 * Keeps a window in step with the room by polling: refresh compares the page address and the lobby
 * keys with what was last shown and rebuilds only the part that changed. The timer also runs while
 * the window is hidden, which is how a growing lobby can bring it up. Show and Decline only tell
 * the window manager; the row goes when a later refresh finds the key gone from the lobby. The
 * moderator password and the ask setting are kept elsewhere and read again on each refresh.
 */
#include "shell/roompanel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/settings.h"
#include "browsershare/shareservice.h"
#include "moderation/moderatorpassword.h"
#include "presentation/client_window.h"
#include "presentation/client_window_manager.h"
#include "shell/tavoramain.h"

RoomPanel::RoomPanel(double scale, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      scale_(scale),
      moderate_(new QLabel(this)),
      qr_(new QLabel(this)),
      note_(new QLabel(this)),
      setPassword_(new QPushButton(tr("Moderator password…"), this)),
      ask_(new QCheckBox(tr("Ask before showing"), this)),
      lobby_(new QVBoxLayout()),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("room_panel"));
    setWindowTitle(tr("Room"));
    setMinimumWidth(int(460 * scale));
    moderate_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_->setWordWrap(true);
    auto* text = new QVBoxLayout();
    text->addWidget(moderate_);
    text->addWidget(note_);
    auto* controls = new QHBoxLayout();
    controls->addWidget(setPassword_);
    controls->addWidget(ask_);
    controls->addStretch(1);
    text->addLayout(controls);
    // lobby_ was created without a parent; adding it here hands it to the layout tree, which then
    // owns it.
    text->addLayout(lobby_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(16 * scale), int(4 * scale), int(20 * scale), int(10 * scale));
    row->addWidget(qr_, 0, Qt::AlignTop);
    row->addLayout(text, 1);
    connect(setPassword_, &QPushButton::clicked, this, &RoomPanel::askModeratorPassword);
    connect(ask_, &QCheckBox::toggled, this, [](bool on) {
        // The comparison avoids writing a setting that already has this value.
        if (on != settings::askBeforeShowing()) settings::setAskBeforeShowing(on);
    });
    client_window_manager::instance()->keepAboveSenders(this);
    connect(timer_, &QTimer::timeout, this, &RoomPanel::refresh);
    timer_->start(1000);
    // Fills the window without waiting for the first tick. If someone is waiting already, this
    // call opens it from within the constructor.
    refresh();
}

void RoomPanel::open() {
    if (!isVisible()) {
        // Beside the main window in the middle, below the password panel at the top.
        adjustSize();
        // Placed only when it was hidden, so a window the operator has moved stays put. adjustSize
        // comes first because the width counts: at scale 1 on an available area of 1920 x 1080 at
        // the origin, a 460 pixel panel goes to 1435, 160.
        const QRect screen = this->screen()->availableGeometry();
        move(screen.right() - width() - int(24 * scale_), screen.top() + int(160 * scale_));
    }
    show();
    raise();
    activateWindow();
}

void RoomPanel::askModeratorPassword() {
    bool ok = false;
    const QString password = QInputDialog::getText(
        this, tr("Moderator password"),
        tr("A password for the moderator page only (empty: none). It is stored as a digest "
           "and never shown."),
        QLineEdit::Password, QString(), &ok);
    // Cancel leaves the password as it is, whereas OK on an empty field goes on and passes an
    // empty password.
    if (!ok) return;
    moderation::setModeratorPassword(password.left(128));
    refresh();
}

void RoomPanel::refresh() {
    const QString page = TavoraMain::moderatePageAddress(ShareService::address());
    // The QR picture is drawn again only for a new address, not once a second.
    if (page != shownAddress_) {
        shownAddress_ = page;
        moderate_->setText(tr("Moderate: %1").arg(page.isEmpty() ? QStringLiteral("—") : page));
        qr_->setVisible(!page.isEmpty());
        if (!page.isEmpty()) qr_->setPixmap(TavoraMain::qrBitmap(page, scale_ * 0.6));
    }
    note_->setText(moderation::moderatorPasswordSet()
                       ? tr("Only the moderator password opens the moderator page.")
                       : tr("Anyone who can read the screen can moderate until a moderator "
                            "password is set."));
    {
        // setChecked would emit toggled like a click; blocked for this scope, the signal is left
        // to the operator's own clicks.
        const QSignalBlocker quiet(ask_);
        ask_->setChecked(settings::askBeforeShowing());
    }
    client_window_manager* manager = client_window_manager::instance();
    const QStringList keys = manager->lobbyKeys();
    // With the same keys the rows stay, so buttons are not replaced under the pointer every
    // second.
    if (keys == shownLobby_) return;
    // Someone new waits: the person at the PC sees it, above the shared screens.
    const bool newcomer = keys.size() > shownLobby_.size();
    shownLobby_ = keys;
    if (newcomer) open();
    while (QLayoutItem* item = lobby_->takeAt(0)) {
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                // Deleting a layout does not delete its widgets: they are children of the panel
                // and would stay on it without their row.
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    for (const QString& key : keys) {
        QString name;
        // Searches all windows, not just the active ones, for the sender's name; the key stands in
        // when none is found.
        for (client_window* w : manager->allWindowList())
            if (w->address() == key) name = w->connectionInfoCopy().name;
        auto* line = new QHBoxLayout();
        auto* who = new QLabel(tr("Waiting: %1").arg(name.isEmpty() ? key : name), this);
        auto* show = new QPushButton(tr("Show"), this);
        auto* decline = new QPushButton(tr("Decline"), this);
        // The key is captured by value because the loop variable and this list are gone by the
        // time of the click.
        connect(show, &QPushButton::clicked, this,
                [key] { client_window_manager::instance()->admit(key); });
        connect(decline, &QPushButton::clicked, this,
                [key] { client_window_manager::instance()->decline(key); });
        line->addWidget(who, 1);
        line->addWidget(show);
        line->addWidget(decline);
        lobby_->addLayout(line);
    }
}
