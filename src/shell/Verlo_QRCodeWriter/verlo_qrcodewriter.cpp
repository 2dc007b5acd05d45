/*
 * Both methods let libqrencode turn a text into a square grid of modules and paint the dark ones
 * black on white. makeQRcode stretches the grid over a fixed picture, while makeScreenCode sizes
 * the picture to whole pixels per module. The grid comes from the library's heap, so a path that
 * got one frees it before returning.
 */
#include "shell/Verlo_QRCodeWriter/verlo_qrcodewriter.h"

#include <qrencode.h>

#include <QPainter>
#include <algorithm>

#include "app/config.h"

QImage Verlo_QRCodeWriter::makeQRcode(const QString& text) {
    QImage image(512, 512, QImage::Format_RGB32);
    const QByteArray bytes = text.toLatin1();
    QRcode* code = QRcode_encodeString(bytes.constData(), 1, QR_ECLEVEL_H, QR_MODE_8, 1);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    if (!code) {
        painter.fillRect(image.rect(), Qt::red);
        TAVORA_LOG("QRCode error");
        return image;
    }
    painter.fillRect(image.rect(), QColor(QStringLiteral("#ffffff")));
    const int modules = std::max(1, code->width);
    // The fraction is kept so that the code fills the picture: 21 modules get 512 / 21, about 24.4
    // pixels each.
    const double d = double(std::min(image.width(), image.height())) / modules;
    painter.setBrush(QColor(QStringLiteral("#000000")));
    for (int i = 0; i < code->width; ++i)
        for (int j = 0; j < code->width; ++j)
            if (code->data[i * code->width + j] & 1) painter.drawRect(QRectF(j * d, i * d, d, d));
    QRcode_free(code);
    return image;
}

QImage Verlo_QRCodeWriter::makeScreenCode(const QString& text, int side) {
    const QByteArray bytes = text.toLatin1();
    QRcode* code = QRcode_encodeString(bytes.constData(), 1, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) {
        TAVORA_LOG("QRCode error");
        return {};
    }
    constexpr int kMargin = 2;
    // The margin counts on both sides: 21 modules make 25, so side 210 gives unit 8 and a 200
    // pixel picture, while side 24 gives unit 0 and a null image.
    const int modules = code->width + 2 * kMargin;
    const int unit = side / modules;
    if (unit < 1) {
        QRcode_free(code);
        return {};
    }
    QImage image(modules * unit, modules * unit, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int i = 0; i < code->width; ++i)
        for (int j = 0; j < code->width; ++j)
            if (code->data[i * code->width + j] & 1)
                painter.fillRect((j + kMargin) * unit, (i + kMargin) * unit, unit, unit, Qt::black);
    painter.end();
    QRcode_free(code);
    return image;
}
