/*
 * Draws the figures as a plate over its parent page. The switch starts and stops a timer through
 * follow(), and each tick runs refresh(), which takes a snapshot, builds the lines, sizes the
 * plate to them and picks a corner. paintEvent() only draws the stored lines, so the font and
 * padding must be the same in both places.
 */
#include "stats/statsoverlay.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "presentation/pinDialog/pindialog.h"
#include "stats/overlayswitch.h"
#include "stats/overlaytext.h"
#include "stats/streamstats.h"

namespace stats {

namespace {
// Text a room can read from its back rows: about 1/54 of the screen's height.
int textPixels() {
    // A height of 1080 gives 20 px and 2160 gives 40; below 756 the minimum of 14 applies.
    QScreen* screen = QGuiApplication::primaryScreen();
    const int h = screen ? screen->geometry().height() : 1080;
    return qMax(14, h / 54);
}
}  // namespace

StatsOverlay::StatsOverlay(std::shared_ptr<StreamStats> stats, QWidget* parent)
    : QWidget(parent), stats_(std::move(stats)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Above the page's own window, without making the ancestors native.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(textPixels());
    setFont(f);
    padding_ = textPixels() / 2;
    hide();
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, &StatsOverlay::refresh);
    OverlaySwitch* sw = OverlaySwitch::instance();
    connect(sw, &OverlaySwitch::changed, this, &StatsOverlay::follow);
    // changed() reports later flips only, so the present state is applied by hand.
    follow(sw->enabled());
}

// Refreshes at once in both cases: the plate appears without waiting for the first tick, and hides
// when switched off, as no tick would follow to do it.
void StatsOverlay::follow(bool on) {
    if (on)
        timer_.start();
    else
        timer_.stop();
    refresh();
}

QRect StatsOverlay::avoidedArea() const {
    PinDialog* pin = PinDialog::instance();
    if (!pin->isVisible() || !parentWidget()) return QRect();
    const QRect global = pin->frameGeometry();
    return QRect(parentWidget()->mapFromGlobal(global.topLeft()), global.size());
}

void StatsOverlay::refresh() {
    QWidget* page = parentWidget();
    if (!OverlaySwitch::instance()->enabled() || !page || !page->isVisible() || !stats_->isOpen()) {
        hide();
        return;
    }
    lines_ = overlayLines(stats_->snapshot());
    const QFontMetrics fm(font());
    int w = 0;
    for (const QString& line : lines_)
        w = qMax(w, fm.horizontalAdvance(line));
    const QSize size(w + 2 * padding_, int(lines_.size()) * fm.lineSpacing() + 2 * padding_);
    const QRect at = overlayCorner(page->rect(), size, avoidedArea(), padding_);
    // No corner is free or the page is too small; the next tick tries again.
    if (at.isEmpty()) {
        hide();
        return;
    }
    setGeometry(at);
    update();
    if (isHidden()) show();
    raise();
}

void StatsOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Clicks and touches go to the page under the plate.
    if (windowHandle()) windowHandle()->setFlag(Qt::WindowTransparentForInput, true);
}

void StatsOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // WA_OpaquePaintEvent means Qt does not clear the background first, so this fill must cover
    // the whole plate.
    p.fillRect(rect(), QColor(24, 24, 24));
    p.setPen(QColor(90, 90, 90));
    // The outline falls one pixel beyond the given width and height; the -1 keeps its right and
    // bottom lines inside.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QColor(235, 235, 235));
    const QFontMetrics fm(font());
    // drawText() takes the baseline, so the first line starts one ascent below the padding.
    int y = padding_ + fm.ascent();
    for (const QString& line : lines_) {
        p.drawText(padding_, y, line);
        y += fm.lineSpacing();
    }
}

}  // namespace stats
