// The image page against a real HTTP server: set lists with prefetch, the 9-entry
// cache, fit and centre on screen, redirects, failures, pushed pictures with
// rotation, the zoom and pan arithmetic, the repaint throttle and the report text.
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cmath>

#include "guitest.h"
#include "presentation/imageplayer/imagelabel.h"
#include "presentation/imageplayer/imageplayer.h"
#include "presentation/utils/circleloadingprogressbar.h"

namespace {
class HttpServer {
public:
    HttpServer() {
        process.setProgram(QStringLiteral("/usr/bin/python3"));
        process.setArguments({QStringLiteral(TAVORA_HTTP_SERVER), dir.path()});
        process.start();
        waitFor([&] {
            process.waitForReadyRead(10);
            output += process.readAllStandardOutput();
            return output.contains('\n');
        });
        port = output.mid(5, output.indexOf('\n') - 5).trimmed().toInt();
    }
    ~HttpServer() {
        process.kill();
        process.waitForFinished();
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path);
    }
    void put(const QString& name, const QImage& image, const char* format = "PNG") {
        image.save(dir.path() + QLatin1Char('/') + name, format);
    }
    void putBytes(const QString& name, const QByteArray& bytes) {
        QFile f(dir.path() + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    int hits(const QString& path) {
        spin(50);
        output += process.readAllStandardOutput();
        return int(output.count(QByteArray("GET /") + path.toUtf8() + '\n'));
    }

    QTemporaryDir dir;
    QProcess process;
    QByteArray output;
    int port = 0;
};

QImage solid(QColor c, int w = 400, int h = 300) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

class ImagePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(http.port, 0);
        host.setWindowFlags(Qt::FramelessWindowHint);
        host.setGeometry(0, 0, 1920, 1080);
        host.setStyleSheet(QStringLiteral("background-color:black;"));
        player = new imagePlayer(&host);
        player->setGeometry(host.rect());
        host.show();
        spin(100);
        QObject::connect(player, &imagePlayer::pictureShown, player, [this] { ++shown; });
    }
    bool settled() {
        return waitFor([&] { return player->pendingDownloads() == 0; });
    }
    QColor labelColourAt(QPoint p) { return player->imageLabel()->grab().toImage().pixelColor(p); }

    HttpServer http;
    QWidget host;
    imagePlayer* player = nullptr;
    int shown = 0;
};
}  // namespace

TEST(ImageFit, KeepsTheRatio) {
    EXPECT_EQ(imagePlayer::fitSize({4000, 3000}, {1920, 1080}), QSize(1440, 1080));
    EXPECT_EQ(imagePlayer::fitSize({1000, 100}, {1920, 1080}), QSize(1920, 192));
    EXPECT_EQ(imagePlayer::fitSize({0, 100}, {1920, 1080}), QSize(0, 0));
}

TEST(ImageReportText, DecodesPlusAndPercentAndEndsWithMarker) {
    EXPECT_EQ(imagePlayer::reportFor(QStringLiteral("http://h:1/my+photo.jpg")),
              QStringLiteral("http://h:1/my photo.jpg@$"));
    EXPECT_EQ(imagePlayer::reportFor(QStringLiteral("http://h:1/%E5%9B%BE.png")),
              QStringLiteral("http://h:1/图.png@$"));
}

TEST_F(ImagePlayerTest, SetShowsTheFirstAndPrefetchesTheOthers) {
    http.put(QStringLiteral("a.png"), solid(Qt::red));
    http.put(QStringLiteral("b.png"), solid(Qt::green));
    http.put(QStringLiteral("c.png"), solid(Qt::blue));
    const QString a = http.url(QStringLiteral("a.png")), b = http.url(QStringLiteral("b.png")),
                  c = http.url(QStringLiteral("c.png"));
    player->ImageOpen(a + QLatin1Char(' ') + b + QLatin1Char(' ') + c);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::red));
    EXPECT_EQ(player->cachedUrls().size(), 3);
    EXPECT_TRUE(player->cachedUrls().contains(b));
    EXPECT_TRUE(player->cachedUrls().contains(c));
    player->ImageOpen(b);
    spin(50);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::green));
    EXPECT_EQ(http.hits(QStringLiteral("b.png")), 1);
    EXPECT_EQ(player->reportTextNow(), a + QStringLiteral("@$"));
}

TEST_F(ImagePlayerTest, TheTenthDownloadEvictsTheOldest) {
    QStringList urls;
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("p%1.png").arg(i);
        http.put(name, solid(QColor::fromHsv(i * 30, 255, 255), 40, 30));
        urls << http.url(name);
    }
    for (int i = 0; i < 10; ++i) {
        player->ImageOpen(urls[i]);
        ASSERT_TRUE(settled());
        EXPECT_EQ(player->cachedUrls().size(), qMin(i + 1, 9));
    }
    EXPECT_FALSE(player->cachedUrls().contains(urls[0]));
    EXPECT_EQ(player->cachedUrls().first(), urls[1]);
}

TEST_F(ImagePlayerTest, PhotoIsFittedAndCentredOnScreen) {
    http.put(QStringLiteral("photo.jpg"), solid(Qt::red, 4000, 3000), "JPG");
    player->ImageOpen(http.url(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(settled());
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(player->imageLabel()->picture().size(), QSize(1440, 1080));
    EXPECT_EQ(player->imageLabel()->labelX, 240);
    EXPECT_EQ(player->imageLabel()->labelY, 0);
    const QImage shot = screenShot();
    EXPECT_TRUE(near(shot.pixelColor(236, 540), Qt::black));
    EXPECT_TRUE(near(shot.pixelColor(244, 540), Qt::red));
    EXPECT_TRUE(near(shot.pixelColor(1675, 540), Qt::red));
    EXPECT_TRUE(near(shot.pixelColor(1684, 540), Qt::black));
    shot.save(QStringLiteral("/tmp/tavora-photo.png"));
}

TEST_F(ImagePlayerTest, RedirectsAreFollowedAndLoopsEnd) {
    http.put(QStringLiteral("a.png"), solid(Qt::red));
    player->ImageOpen(http.url(QStringLiteral("moved")));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::red));
    player->ImageOpen(http.url(QStringLiteral("loop")));
    ASSERT_TRUE(settled());
    EXPECT_EQ(http.hits(QStringLiteral("loop")), imagePlayer::kRedirectLimit + 1);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::red));  // the previous picture stays
}

TEST_F(ImagePlayerTest, FailuresAndBadBytesKeepThePreviousPicture) {
    http.put(QStringLiteral("a.png"), solid(Qt::blue));
    http.putBytes(QStringLiteral("text.png"), QByteArray("this is not a picture"));
    // Two blanks: an empty part whose request fails quietly.
    player->ImageOpen(http.url(QStringLiteral("a.png")) + QStringLiteral("  ") +
                      http.url(QStringLiteral("missing.png")));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(player->cachedUrls().size(), 1);
    for (const QString& bad : {QStringLiteral("missing.png"), QStringLiteral("text.png")}) {
        player->ImageOpen(http.url(bad));
        ASSERT_TRUE(settled());
    }
    player->ImageSetData(QByteArray("\x89PNG broken"), 0);
    spin(50);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::blue));
    EXPECT_FALSE(player->loadingIndicator()->isVisible());
}

TEST_F(ImagePlayerTest, LoadingIndicatorCountsKilobytes) {
    QMetaObject::invokeMethod(player, "dowloadProgressed", Q_ARG(qint64, 2047),
                              Q_ARG(qint64, 10240));
    EXPECT_TRUE(player->loadingIndicator()->text().endsWith(QStringLiteral("(1KB/10KB)")));
}

TEST_F(ImagePlayerTest, PushedPictureWithRotation90TurnsCounterClockwise) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            image.setPixelColor(x, y, Qt::blue);  // right half blue
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    player->ImageSetData(png, 90);
    ASSERT_EQ(shown, 1);
    EXPECT_TRUE(player->showsPushedImage());
    const QImage shown = player->imageLabel()->picture().toImage();
    EXPECT_EQ(shown.size(), QSize(540, 1080));
    EXPECT_TRUE(near(shown.pixelColor(270, 100), Qt::blue));  // the right side went up
    EXPECT_TRUE(near(shown.pixelColor(270, 980), Qt::red));
    EXPECT_EQ(player->imageLabel()->labelX, (1920 - 540) / 2);
    // ImageRotate turns the fitted picture clockwise and re-fits it.
    player->ImageRotate(90);
    const QImage turned = player->imageLabel()->picture().toImage();
    EXPECT_EQ(turned.size(), QSize(1920, 960));
    EXPECT_TRUE(near(turned.pixelColor(1800, 480), Qt::blue));
}

TEST_F(ImagePlayerTest, ZoomAndPanArithmetic) {
    player->ImageSetData(solidPng(Qt::green, 1600, 900), 0);  // fitted 1920 x 1080, base 0, 0
    ImageLabel* label = player->imageLabel();
    struct Step {
        bool zoom;
        double a, b, c;
        double scale, x, y;
    };
    // First zoom calibrates: |c| <= |b| -> offsetX = b - c = 0.05, span = a - 2c = 0.9,
    // minScale = (1 - 0.1) / 2 = 0.45.
    const Step steps[] = {
        {true, 1.0, 0.1, 0.05, 1.0 / 0.9, -(0.1 / 0.9 - 0.05) * 1920, -(0.05 / 0.9) * 1080},
        {true, 1.8, 0.2, 0.1, 2.0, -(0.4 - 0.05) * 1920, -(0.2) * 1080},
        // span > a: s = (1 - 2 * 0.05) / (1 - 2 * 0.3) = 2.25
        {true, 0.5, 0.3, 0.0, 2.25, -(0.3 * 2.25 - 0.05) * 1920, 0},
        // below minScale: (1 - 0.1) / (1 - 2 * (-1)) = 0.3 -> 0.45
        {true, 0.4, -1.0, 0.0, 0.45, -(-0.45 - 0.05) * 1920, 0},
        // a move keeps the scale
        {false, 0.4, 0.1, 0.2, 0.45, -(0.1 * 0.45 - 0.05) * 1920, -(0.2 * 0.45) * 1080},
    };
    for (const Step& s : steps) {
        if (s.zoom)
            player->ImageZoom(s.a, s.b, s.c);
        else
            player->ImageMove(s.a, s.b, s.c);
        EXPECT_NEAR(label->labelScale, s.scale, 1e-9) << s.a;
        EXPECT_NEAR(label->labelX, s.x, 1e-6) << s.a;
        EXPECT_NEAR(label->labelY, s.y, 1e-6) << s.a;
    }
    EXPECT_NEAR(player->referenceSpan(), 0.9, 1e-12);
    // A rotation starts a new calibration: |c| > |b| -> offsetY = c - b, span = a - 2b.
    player->ImageRotate(0);
    EXPECT_EQ(player->referenceSpan(), 0);
    player->ImageMove(1.0, 0.1, 0.3);
    EXPECT_NEAR(player->referenceSpan(), 0.8, 1e-12);
    EXPECT_NEAR(label->labelY, -(0.3 * 1.0 - 0.2) * 1080, 1e-6);
}

TEST_F(ImagePlayerTest, FastZoomsRepaintOnlyAtTheReferenceSpanOrAfter50ms) {
    player->ImageSetData(solidPng(Qt::green, 1600, 900), 0);
    spin(50);
    ImageLabel* label = player->imageLabel();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    label->installEventFilter(&counter);
    player->ImageZoom(1.0, 0.0, 0.0);  // calibrates, span 1.0: repaints
    spin(20);
    const int afterFirst = counter.paints;
    EXPECT_GE(afterFirst, 1);
    player->ImageZoom(1.5, 0.1, 0.0);  // within 50 ms, a != span: values change, no repaint
    spin(5);
    EXPECT_EQ(counter.paints, afterFirst);
    EXPECT_NEAR(label->labelScale, 1.5, 1e-9);
    player->ImageZoom(1.0, 0.0, 0.0);  // a == span: repaints at once
    spin(20);
    EXPECT_GT(counter.paints, afterFirst);
    label->removeEventFilter(&counter);
}

TEST_F(ImagePlayerTest, ReportIsTheDecodedUrlWithMarker) {
    http.put(QStringLiteral("my+photo.jpg"), solid(Qt::red), "JPG");
    const QString url = http.url(QStringLiteral("my+photo.jpg"));
    player->ImageOpen(url);
    ASSERT_TRUE(settled());
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(waitFor([&] { return listener.hasPendingConnections(); }));
    QTcpSocket* server = listener.nextPendingConnection();
    player->ImageReport(server);
    ASSERT_TRUE(waitFor([&] { return client.bytesAvailable() > 0; }));
    spin(50);
    EXPECT_EQ(client.readAll(),
              (http.url(QStringLiteral("my photo.jpg")) + QStringLiteral("@$")).toUtf8());
}
