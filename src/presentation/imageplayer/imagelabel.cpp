/*
 * Draws a stored pixmap over the label's own painting; storing one or changing the public offset
 * and scale schedules no repaint, so the caller must follow with update() for the change to show.
 */
#include "presentation/imageplayer/imagelabel.h"

#include <QPainter>

ImageLabel::ImageLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setScaledContents(true);
}

void ImageLabel::setPicture(const QPixmap& pixmap) { pix = pixmap; }

void ImageLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (pix.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(labelX, labelY);
    painter.scale(labelScale, labelScale);
    painter.translate(-labelX, -labelY);
    painter.drawPixmap(QRectF(labelX, labelY, pix.width(), pix.height()), pix, QRectF(pix.rect()));
}
