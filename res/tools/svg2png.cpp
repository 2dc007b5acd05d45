// Build tool: renders an SVG source of res/images into the picture the program
// loads (PNG, or JPEG by the output's suffix), optionally turned by an angle for
// the frames of an animation.
//   svg2png <in.svg> <out.png|out.jpg> <width> <height> [degrees]
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: svg2png in.svg out.png width height [degrees]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "svg2png: cannot read %s\n", argv[1]);
        return 1;
    }
    const int w = QByteArray(argv[3]).toInt(), h = QByteArray(argv[4]).toInt();
    const double degrees = argc > 5 ? QByteArray(argv[5]).toDouble() : 0.0;
    const QString out = QString::fromLocal8Bit(argv[2]);
    const bool jpeg = out.endsWith(QLatin1String(".jpg"));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(w / 2.0, h / 2.0);
    painter.rotate(degrees);
    painter.translate(-w / 2.0, -h / 2.0);
    svg.render(&painter, QRectF(0, 0, w, h));
    painter.end();
    const QImage result = jpeg ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!result.save(out, nullptr, jpeg ? 90 : -1)) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
