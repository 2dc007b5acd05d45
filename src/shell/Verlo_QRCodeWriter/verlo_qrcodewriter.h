#pragma once
// The QR code of a text as a 512 x 512 picture without quiet zone (level H, 8-bit
// mode); a red square when the text cannot be encoded.
#include <QImage>
#include <QString>

class Verlo_QRCodeWriter {
public:
    static QImage makeQRcode(const QString& text);
    // The QR code of `text` for a phone's camera pointed at a screen: level M (a screen
    // is not smudged, and a lower level means fewer, larger modules), a whole number of
    // pixels per module (no uneven modules from scaling) and a two-module white margin,
    // as large as fits in `side` x `side`. A null image when the text cannot be encoded
    // or `side` is too small for one pixel per module.
    static QImage makeScreenCode(const QString& text, int side);
};
