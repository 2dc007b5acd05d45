#pragma once
// The figures of one sender's window, in a small plate in a corner of it, refreshed
// once a second while the overlay is switched on (OverlaySwitch) and the window shows
// something. It keeps clear of the on-screen password panel and lets input through to
// the page. The plate has a native window of its own so that it stays above a page
// whose pictures go straight to the display. GUI thread.
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace stats {
class StreamStats;

class StatsOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 1000;

    StatsOverlay(std::shared_ptr<StreamStats> stats, QWidget* parent);

    QStringList lines() const { return lines_; }
    // Takes the current figures and places the plate again; hides it when off.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void follow(bool on);
    QRect avoidedArea() const;  // the password panel, in the parent's coordinates

    std::shared_ptr<StreamStats> stats_;
    QTimer timer_;
    QStringList lines_;
    int padding_ = 8;
};

}  // namespace stats
