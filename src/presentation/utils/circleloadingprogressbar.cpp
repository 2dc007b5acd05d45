/*
 * Shows a turning arc beside a bold text label, centred between two stretches. The arc is a
 * private widget whose timer advances an angle and requests a repaint; setText changes only the
 * label.
 */
#include "presentation/utils/circleloadingprogressbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {
// Drawn here rather than played from an animation file: an arc that turns while
// the indicator is visible.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(40, 40);
        timer.setInterval(60);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            // 30 degrees every 60 ms makes 12 steps, or about 720 ms, per turn.
            angle = (angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { timer.start(); }
    void hideEvent(QHideEvent*) override { timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, counter-clockwise when positive, so the
        // negated angle turns the arc clockwise: 30 becomes -480. The span of 270 degrees leaves a
        // quarter open, and the 4-pixel inset keeps the thick pen inside the widget.
        p.drawArc(rect().adjusted(4, 4, -4, -4), -angle * 16, 270 * 16);
    }

private:
    QTimer timer;
    int angle = 0;
};
}  // namespace

CircleLoadingProgressBar::CircleLoadingProgressBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->addStretch();
    row->addWidget(new Spinner(this));
    textLabel = new QLabel(tr("str_loading"), this);
    textLabel->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: white"));
    row->addWidget(textLabel);
    row->addStretch();
}

void CircleLoadingProgressBar::setText(const QString& text) { textLabel->setText(text); }
QString CircleLoadingProgressBar::text() const { return textLabel->text(); }
