#pragma once
// The QR code of a text as a 512 x 512 picture without quiet zone (level H, 8-bit
// mode); a red square when the text cannot be encoded.
#include <QImage>
#include <QString>

class Verlo_QRCodeWriter {
public:
    static QImage makeQRcode(const QString& text);
};
