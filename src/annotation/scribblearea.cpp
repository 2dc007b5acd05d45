#include "annotation/scribblearea.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace {
// The board's pixels are premultiplied 32-bit ARGB: the window's own format, so a
// repaint copies without converting.
constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
}  // namespace

ScribbleArea::ScribbleArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StaticContents);
    clearImage();
}

void ScribbleArea::setBackdrop(const QPixmap& picture) {
    backdrop = picture;
    update();
}

void ScribbleArea::clearImage() {
    if (image.format() != kFormat) image = image.convertToFormat(kFormat);
    image.fill(background());
    repaint();
}

QPen ScribbleArea::pen() const {
    return QPen(penColor, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void ScribbleArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    lastPoint = event->position().toPoint();
    scribbling = true;
    currentPath = QPainterPath(lastPoint);
}

void ScribbleArea::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && scribbling) drawLineTo(event->position().toPoint());
}

void ScribbleArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !scribbling) return;
    scribbling = false;
    drawLineTo(event->position().toPoint());
}

void ScribbleArea::drawLineTo(const QPoint& endPoint) {
    const QPoint start = currentPath.currentPosition().toPoint();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen());
    if (scribbling) {
        // The stroke runs through the midpoints of successive pointer positions, each
        // position bending the curve as its control point.
        segmentPath = QPainterPath(start);
        const QPoint mid = (endPoint + lastPoint) / 2;
        // Jitter of a pixel or two accumulates until the pointer has really moved.
        if (std::abs(mid.x() - lastPoint.x()) <= 2 && std::abs(mid.y() - lastPoint.y()) <= 2)
            return;
        const QPoint control = lastPoint;
        currentPath.quadTo(control, mid);
        segmentPath.quadTo(control, mid);
        lastPoint = endPoint;
        painter.drawPath(segmentPath);
        const int rad = std::max(penWidth + 1, 3);
        QRect dirty = QRect(start, lastPoint).normalized().united(QRect(start, mid).normalized());
        // The curve bends towards its control point, which may lie outside both
        // rectangles after a sharp turn.
        dirty = dirty.united(QRect(start, control).normalized());

        update(dirty.adjusted(-rad, -rad, +rad, +rad));
    } else {
        currentPath.lineTo(endPoint);
        // The raster engine draws nothing for a line of length 0; a click must still
        // leave a dot of the pen's width, as the round cap would show it.
        if (start == endPoint)
            painter.drawPoint(endPoint);
        else
            painter.drawLine(start, endPoint);
        const int rad = penWidth / 2 + 1;
        update(QRect(start, endPoint).normalized().adjusted(-rad, -rad, +rad, +rad));
        update(currentPath.boundingRect().toRect().adjusted(-rad, -rad, +rad, +rad));
        currentPath = QPainterPath();
    }
}

void ScribbleArea::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect dirty = event->rect();
    if (!backdrop.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(dirty, backdrop, dirty);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    painter.drawImage(dirty, image, dirty);
}

void ScribbleArea::resizeEvent(QResizeEvent* event) {
    if (width() > image.width() || height() > image.height()) {
        const int newWidth = std::max(width() + 128, image.width());
        const int newHeight = std::max(height() + 128, image.height());
        resizeImage(QSize(newWidth, newHeight));
        update();
    }
    QWidget::resizeEvent(event);
}

void ScribbleArea::resizeImage(const QSize& newSize) {
    if (image.size() == newSize) return;
    QImage grown(newSize, kFormat);
    grown.fill(background());
    QPainter painter(&grown);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image);
    painter.end();
    image = grown;
}
