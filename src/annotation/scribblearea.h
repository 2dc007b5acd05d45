#pragma once
// The drawing surface of the annotation board. The strokes live in one image the size
// of the screen; each pointer move paints only its new curve piece into the image and
// repaints only the rectangle around it.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

class ScribbleArea : public QWidget {
    Q_OBJECT
public:
    explicit ScribbleArea(QWidget* parent = nullptr);

    void setPenColor(const QColor& color) { penColor = color; }
    void setPenWidth(int width) { penWidth = width; }
    QColor currentPenColor() const { return penColor; }
    int currentPenWidth() const { return penWidth; }
    const QImage& drawing() const { return image; }

    // Shown under the ink where the window system cannot blend a translucent window
    // (no compositing manager); a null pixmap leaves the board translucent.
    void setBackdrop(const QPixmap& picture);

    // The colour of a pixel without ink: black with alpha 1, so that the board looks
    // empty and still takes the pointer everywhere.
    static QColor background() { return QColor(0, 0, 0, 1); }

public slots:
    void clearImage();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawLineTo(const QPoint& endPoint);
    void resizeImage(const QSize& newSize);
    QPen pen() const;

    bool scribbling = false;
    int penWidth = 3;
    QColor penColor = Qt::red;
    QImage image;
    QPoint lastPoint;  // the last point used as a curve control point
    QPainterPath currentPath;
    QPainterPath segmentPath;
    QPixmap backdrop;
};
