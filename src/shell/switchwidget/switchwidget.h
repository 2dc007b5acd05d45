#pragma once
// An animated on/off switch: a dark pill with the knob at the left when off, an
// orange pill with the knob at the right when on. A click flips it and animates the
// knob across in `steps` ticks; clicks during that animation are ignored.
#include <QLinearGradient>
#include <QPointF>
#include <QRadialGradient>
#include <QRect>
#include <QWidget>

class QTimer;

class SwitchWidget : public QWidget {
    Q_OBJECT
public:
    explicit SwitchWidget(QWidget* parent = nullptr);

    // Sets the state and animates the knob to it without emitting clicked.
    void setChecked(bool value);
    bool isChecked() const { return checked; }
    bool isAnimating() const { return animating; }
    qreal knobPosition() {
        syncGeometry();
        return knobOffset;
    }
    qreal knobTravel() {
        syncGeometry();
        return travel;
    }

signals:
    void clicked();
    void clicked(bool checked);

public slots:
    void timerout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateGeometryValues();
    void syncGeometry();
    QSize geometrySize;
    bool checked = false;
    bool animating = false;
    const qreal border = 8.0;
    const quint16 steps = 50;
    qreal knobOffset = 0;
    QTimer* timer;

    qreal radius = 0;
    qreal travel = 0;
    QRect track;
    QPointF leftCentre, rightCentre;
    QLinearGradient offTrack, onTrack;
    QRadialGradient offCap, onCap;
};
