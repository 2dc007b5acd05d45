#pragma once
// Paints the fitted picture at an offset and a scale about its top-left corner, so
// remote zoom and pan need no rescaled copy of the pixmap.
#include <QLabel>
#include <QPixmap>

class ImageLabel : public QLabel {
    Q_OBJECT
public:
    explicit ImageLabel(QWidget* parent = nullptr);

    void setPicture(const QPixmap& pixmap);
    const QPixmap& picture() const { return pix; }

    double labelX = 0;
    double labelY = 0;
    double labelScale = 1.0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap pix;
};
