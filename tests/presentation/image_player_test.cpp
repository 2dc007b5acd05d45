// The image page against a real HTTP server: set lists with prefetch, the 9-entry
// cache, fit and centre on screen, redirects, failures, pushed pictures with
// rotation, the zoom and pan arithmetic, the repaint throttle and the report text.
#include <malloc.h>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "guitest.h"
#include "presentation/imageplayer/imagelabel.h"
#include "presentation/imageplayer/imageplayer.h"
#include "presentation/imageplayer/picturedecode.h"
#include "presentation/utils/circleloadingprogressbar.h"

namespace {
// Runs the image player against a small HTTP server in a child process and checks what ends up on
// its label. A test puts files into the server's folder, opens their addresses or pushes bytes
// directly, and waits with settled() or on the shown counter while the event loop runs. Then it
// compares colours, sizes and offsets, and reads the server's printed lines to learn which
// requests were really made. The fixture gives each test its own server and a 1920 x 1080 window,
// which the expected numbers rely on. Further tests call the fitting, report and decoding
// functions without a server.
class HttpServer {
public:
    // Blocks until the server has printed its first line, then takes the port from it, skipping
    // the first five characters. If no line comes in time the port stays 0, which SetUp checks.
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
    // Waits for the process to end so that nothing still uses the folder when the members, the
    // temporary directory last of them, are destroyed.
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
    // Stores the bytes as they are, so a file can hold something that its name does not promise.
    // The file is closed on return, so a request made afterwards finds it complete.
    void putBytes(const QString& name, const QByteArray& bytes) {
        QFile f(dir.path() + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    // Waits until the server printed `line` (DONE or CUT of a streamed path).
    bool printed(const QByteArray& line, int ms = 15000) {
        // The output is kept from the start, so a line printed before the call counts too. The
        // line break in the search keeps a half-read line from matching. Events are served
        // meanwhile, so the player's download goes on.
        return waitFor(
            [&] {
                process.waitForReadyRead(5);
                output += process.readAllStandardOutput();
                return output.contains(line + '\n');
            },
            ms);
    }
    int hits(const QString& path) {
        // The server prints each request before it answers it, so every request the
        // player has had an answer to is in the pipe already: read until it is empty.
        output += process.readAllStandardOutput();
        while (process.waitForReadyRead(20))
            output += process.readAllStandardOutput();
        // The count runs from the server's start. With the line break at the end, a path is not
        // counted when it is only the beginning of a longer one.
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

// Holds the server, a black full-size window and the player inside it. Members are destroyed in
// reverse order, so the window and the player it owns are gone before the server is stopped.
class ImagePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a server every later wait would run into its time limit, so the test ends here.
        ASSERT_GT(http.port, 0);
        host.setWindowFlags(Qt::FramelessWindowHint);
        host.setGeometry(0, 0, 1920, 1080);
        host.setStyleSheet(QStringLiteral("background-color:black;"));
        player = new imagePlayer(&host);
        player->setGeometry(host.rect());
        host.show();
        spin(100);
        // Counts the pictures that were really shown. Tests compare it to tell a new picture from
        // one that stayed after a failure.
        QObject::connect(player, &imagePlayer::pictureShown, player, [this] { ++shown; });
    }
    // Downloads ended and what they brought decoded and shown.
    bool settled(int ms = 10000) {
        // Both conditions are needed: when the last download has ended, its bytes may still be in
        // decoding. It also holds after a failed download, so it says nothing about success; that
        // is what the shown counter is for.
        return waitFor([&] { return player->pendingDownloads() == 0 && player->decodeIdle(); }, ms);
    }
    QColor labelColourAt(QPoint p) { return player->imageLabel()->grab().toImage().pixelColor(p); }

    HttpServer http;
    QWidget host;
    imagePlayer* player = nullptr;
    int shown = 0;
};
}  // namespace

TEST(ImageFit, KeepsTheRatio) {
    // The smaller of the two ratios wins: 1920 / 4000 = 0.48 and 1080 / 3000 = 0.36 give 1440 x
    // 1080. Small pictures are enlarged: 1000 x 100 grows by 1.92. An empty side gives an empty
    // size instead of a division by zero.
    EXPECT_EQ(imagePlayer::fitSize({4000, 3000}, {1920, 1080}), QSize(1440, 1080));
    EXPECT_EQ(imagePlayer::fitSize({1000, 100}, {1920, 1080}), QSize(1920, 192));
    EXPECT_EQ(imagePlayer::fitSize({0, 100}, {1920, 1080}), QSize(0, 0));
}

TEST(ImageReportText, DecodesPlusAndPercentAndEndsWithMarker) {
    EXPECT_EQ(imagePlayer::reportFor(QStringLiteral("http://h:1/my+photo.jpg")),
              QStringLiteral("http://h:1/my photo.jpg@$"));
    // The three escaped bytes are one UTF-8 character, so they have to be decoded together and not
    // byte by byte.
    EXPECT_EQ(imagePlayer::reportFor(QStringLiteral("http://h:1/%E5%9B%BE.png")),
              QStringLiteral("http://h:1/图.png@$"));
}

TEST_F(ImagePlayerTest, SetShowsTheFirstAndPrefetchesTheOthers) {
    http.put(QStringLiteral("a.png"), solid(Qt::red));
    http.put(QStringLiteral("b.png"), solid(Qt::green));
    http.put(QStringLiteral("c.png"), solid(Qt::blue));
    const QString a = http.url(QStringLiteral("a.png")), b = http.url(QStringLiteral("b.png")),
                  c = http.url(QStringLiteral("c.png"));
    // One call with addresses separated by blanks is a set. The first is shown, and the others are
    // only downloaded into the cache, so the counter stays at 1.
    player->ImageOpen(a + QLatin1Char(' ') + b + QLatin1Char(' ') + c);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::red));
    EXPECT_EQ(player->cachedUrls().size(), 3);
    EXPECT_TRUE(player->cachedUrls().contains(b));
    EXPECT_TRUE(player->cachedUrls().contains(c));
    player->ImageOpen(b);
    ASSERT_TRUE(waitFor([&] { return shown == 2; }));
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::green));
    // Still the single request of the prefetch, so the second picture came from the cache.
    EXPECT_EQ(http.hits(QStringLiteral("b.png")), 1);
    // Showing b from the cache does not change the report: it still names a, the first address of
    // the set.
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
        // The cache grows to 9 entries and stays there; the tenth picture pushes out the first.
        EXPECT_EQ(player->cachedUrls().size(), qMin(i + 1, 9));
    }
    EXPECT_FALSE(player->cachedUrls().contains(urls[0]));
    // The list is in order of age, so after the eviction it starts with the second address.
    EXPECT_EQ(player->cachedUrls().first(), urls[1]);
}

TEST_F(ImagePlayerTest, PhotoIsFittedAndCentredOnScreen) {
    http.put(QStringLiteral("photo.jpg"), solid(Qt::red, 4000, 3000), "JPG");
    player->ImageOpen(http.url(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(settled());
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(player->imageLabel()->picture().size(), QSize(1440, 1080));
    // The offset is half of what the fitted width leaves free: (1920 - 1440) / 2 = 240. The
    // picture therefore covers columns 240 to 1679.
    EXPECT_EQ(player->imageLabel()->labelX, 240);
    EXPECT_EQ(player->imageLabel()->labelY, 0);
    const QImage shot = screenShot();
    // The samples lie a few pixels to either side of both edges, so a picture shifted or scaled by
    // more than that fails. The colour tolerance absorbs the losses of JPEG.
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
    // The first request plus one for each redirect that is followed; the answer after that ends
    // the download.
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
    // Only a.png got in: neither the empty part nor the missing file leaves an entry behind.
    EXPECT_EQ(player->cachedUrls().size(), 1);
    // The two fail at different stages: one has no file to download, the other arrives whole but
    // cannot be decoded.
    for (const QString& bad : {QStringLiteral("missing.png"), QStringLiteral("text.png")}) {
        player->ImageOpen(http.url(bad));
        ASSERT_TRUE(settled());
    }
    // Pushed bytes skip the download, so this reaches the decoder directly. They start much like a
    // PNG but hold no picture.
    player->ImageSetData(QByteArray("\x89PNG broken"), 0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::blue));
    EXPECT_FALSE(player->loadingIndicator()->isVisible());
}

TEST_F(ImagePlayerTest, LoadingIndicatorCountsKilobytes) {
    // The slot is looked up by this text at run time, so the spelling has to match its
    // declaration. Kilobytes are cut, not rounded: 2047 / 1024 shows as 1.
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
    ASSERT_TRUE(waitFor([&] { return shown == 1; }));
    EXPECT_TRUE(player->showsPushedImage());
    // From here on this name hides the fixture's counter, which the wait above still used.
    const QImage shown = player->imageLabel()->picture().toImage();
    // Turned, the picture is 100 x 200; the height limits it, and 1080 / 200 = 5.4 gives 540 x
    // 1080.
    EXPECT_EQ(shown.size(), QSize(540, 1080));
    EXPECT_TRUE(near(shown.pixelColor(270, 100), Qt::blue));  // the right side went up
    EXPECT_TRUE(near(shown.pixelColor(270, 980), Qt::red));
    EXPECT_EQ(player->imageLabel()->labelX, (1920 - 540) / 2);
    // ImageRotate turns the fitted picture clockwise and re-fits it.
    player->ImageRotate(90);
    const QImage turned = player->imageLabel()->picture().toImage();
    // The 540 x 1080 picture becomes 1080 x 540 and is then limited by the width: 1920 / 1080
    // gives a height of 960. The blue top is now on the right.
    EXPECT_EQ(turned.size(), QSize(1920, 960));
    EXPECT_TRUE(near(turned.pixelColor(1800, 480), Qt::blue));
}

TEST_F(ImagePlayerTest, ZoomAndPanArithmetic) {
    player->ImageSetData(solidPng(Qt::green, 1600, 900), 0);  // fitted 1920 x 1080, base 0, 0
    ASSERT_TRUE(waitFor([&] { return shown == 1; }));
    ImageLabel* label = player->imageLabel();
    // One call and the state expected after it: zoom or move, its three arguments, then the
    // label's scale and offsets.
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
    // The order matters: the first step sets the span and the offset that the later ones use, and
    // the move takes over the scale that the zoom before it left.
    for (const Step& s : steps) {
        if (s.zoom)
            player->ImageZoom(s.a, s.b, s.c);
        else
            player->ImageMove(s.a, s.b, s.c);
        EXPECT_NEAR(label->labelScale, s.scale, 1e-9) << s.a;
        EXPECT_NEAR(label->labelX, s.x, 1e-6) << s.a;
        EXPECT_NEAR(label->labelY, s.y, 1e-6) << s.a;
    }
    // The later steps had other values of a, b and c and did not calibrate again.
    EXPECT_NEAR(player->referenceSpan(), 0.9, 1e-12);
    // A rotation starts a new calibration: |c| > |b| -> offsetY = c - b, span = a - 2b.
    player->ImageRotate(0);
    // A span of 0 means that no calibration has happened yet. Even a rotation by 0 degrees resets
    // it.
    EXPECT_EQ(player->referenceSpan(), 0);
    // A move can calibrate as well: offsetY = 0.3 - 0.1 = 0.2 and span = 1.0 - 0.2 = 0.8. The
    // scale is back at 1 and stays there, as a move does not apply a / span, so y is -0.1 * 1080 =
    // -108.
    player->ImageMove(1.0, 0.1, 0.3);
    EXPECT_NEAR(player->referenceSpan(), 0.8, 1e-12);
    EXPECT_NEAR(label->labelY, -(0.3 * 1.0 - 0.2) * 1080, 1e-6);
}

TEST_F(ImagePlayerTest, FastZoomsRepaintOnlyAtTheReferenceSpanOrAfter50ms) {
    player->ImageSetData(solidPng(Qt::green, 1600, 900), 0);
    ASSERT_TRUE(waitFor([&] { return shown == 1; }));
    spin(50);  // the new picture's own repaint
    ImageLabel* label = player->imageLabel();
    // Counts paint events on their way to the label. It returns false so that the label still gets
    // them and really paints.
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
    // The first zoom may cause more than one paint event, so the later checks compare with this
    // count and not with 1.
    const int afterFirst = counter.paints;
    EXPECT_GE(afterFirst, 1);
    player->ImageZoom(1.5, 0.1, 0.0);  // within 50 ms, a != span: values change, no repaint
    spin(5);
    EXPECT_EQ(counter.paints, afterFirst);
    // The new scale is kept although nothing was painted, so the next repaint shows the latest
    // values.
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
    // A loopback connection stands for the sender: the player writes to the accepted end and the
    // test reads from the other.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(waitFor([&] { return listener.hasPendingConnections(); }));
    QTcpSocket* server = listener.nextPendingConnection();
    player->ImageReport(server);
    ASSERT_TRUE(waitFor([&] { return client.bytesAvailable() > 0; }));
    // Gives any further bytes time to arrive, so that the comparison covers the whole report and
    // would notice something sent after the marker.
    spin(50);
    EXPECT_EQ(client.readAll(),
              (http.url(QStringLiteral("my photo.jpg")) + QStringLiteral("@$")).toUtf8());
}

TEST_F(ImagePlayerTest, OnlyHttpAndHttpsAreFetchedOnEveryHop) {
    http.put(QStringLiteral("a.png"), solid(Qt::red));
    http.put(QStringLiteral("b.png"), solid(Qt::green));
    // The local files and the inline data hold a real picture, so the player would show it if it
    // fetched them; a count of 0 means that the scheme was refused.
    const QString refused[] = {
        QStringLiteral("file://") + http.dir.path() + QStringLiteral("/a.png"),
        http.dir.path() + QStringLiteral("/a.png"),
        QStringLiteral("ftp://127.0.0.1/a.png"),
        QStringLiteral("data:image/png;base64,") +
            QString::fromLatin1(solidPng(Qt::red).toBase64()),
        http.url(QStringLiteral("tofile")),  // a redirect to a local file
    };
    for (const QString& url : refused) {
        player->ImageOpen(url);
        ASSERT_TRUE(settled()) << url.left(60).toStdString();
        EXPECT_EQ(shown, 0) << url.left(60).toStdString();
    }
    // The first hop was http and was requested, so the refusal fell on the target of the redirect.
    EXPECT_EQ(http.hits(QStringLiteral("tofile")), 1);
    // A full http address needs no base URL of the sender.
    player->ImageOpen(http.url(QStringLiteral("b.png")));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(near(labelColourAt({960, 540}), Qt::green));
}

TEST_F(ImagePlayerTest, DownloadsAreAbortedWhileTheyGrowTooBigOrTooSlow) {
    // The limits are the size in bytes, the longest silence and the longest whole transfer, both
    // in milliseconds.
    player->setDownloadLimits({64LL * 1024 * 1024, 1000, 3000});
    // 96 MiB without a length: cut once 64 MiB have arrived, not after the end.
    player->ImageOpen(http.url(QStringLiteral("big")));
    // This has to come before the check for DONE, because waiting here is what reads the server's
    // output.
    EXPECT_TRUE(http.printed("CUT /big"));
    EXPECT_FALSE(http.output.contains("DONE /big"));
    ASSERT_TRUE(settled());
    // A byte every 200 ms never trips the idle limit; the whole-transfer one ends it.
    QElapsedTimer t;
    t.start();
    player->ImageOpen(http.url(QStringLiteral("drip")));
    ASSERT_TRUE(settled(15000));
    // Well above the limit of 3000 to allow for a slow machine, but far below the 15000 that the
    // wait would accept.
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_TRUE(http.printed("CUT /drip"));
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(player->loadingIndicator()->isVisible());
}

namespace {
// Reads one value in KiB from the kernel's status of this process, or -1 if no line starts with
// the key. The key includes the colon, so that only blanks and the number follow it.
qint64 statusKiB(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ')[0].toLongLong();
    return -1;
}
}  // namespace

TEST_F(ImagePlayerTest, AHugePushedPictureNeitherBlocksTheGuiThreadNorTakesMuchMemory) {
    QByteArray png;
    {
        // Three bytes a pixel make about 90 MiB. The block frees this image before the memory is
        // measured, so only the small PNG stays.
        QImage big(5600, 5600, QImage::Format_RGB888);
        big.fill(QColor(20, 20, 200));
        for (int y = 0; y < 2800; ++y)
            memset(big.scanLine(y), 200, size_t(big.bytesPerLine()));  // top half light
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "PNG");
        writer.setQuality(80);  // fast, still small for flat areas
        ASSERT_TRUE(writer.write(big));
    }
    spin(50);
    // Peak resident memory from here on: freed heap goes back to the system first,
    // then the high-water mark is reset to the present size (writing 5).
    malloc_trim(0);
    {
        // The block matters: the write is buffered and reaches the kernel when the file closes,
        // which has to happen before the present size is read.
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        ASSERT_TRUE(refs.open(QIODevice::WriteOnly));
        ASSERT_EQ(refs.write("5"), 1);
    }
    const qint64 before = statusKiB("VmRSS:");
    // A queued probe: how long a call posted to the GUI thread waits to run.
    std::atomic<bool> done{false};
    // Written on the GUI thread by the queued calls and kept atomic like the flag, which the probe
    // thread reads while this one sets it.
    std::atomic<qint64> worstMs{0};
    QElapsedTimer clock;
    clock.start();
    // Posts a timestamped call about every 5 ms. If decoding held up the GUI thread, these calls
    // would wait in its queue and the longest wait would show it.
    std::thread probe([&] {
        while (!done) {
            const qint64 posted = clock.elapsed();
            QMetaObject::invokeMethod(
                player,
                [&, posted] {
                    const qint64 waited = clock.elapsed() - posted;
                    if (waited > worstMs) worstMs = waited;
                },
                Qt::QueuedConnection);
            QThread::msleep(5);
        }
    });
    // Pushed from a network thread, as the presence service does, turned by 90.
    std::thread network([&] { player->ImageSetData(png, 90); });
    // This wait also serves the event loop, without which neither the probe's calls nor the
    // finished picture would get through.
    const bool appeared = waitFor([&] { return shown == 1; }, 30000);
    spin(100);
    done = true;
    probe.join();
    network.join();
    // Runs the probe calls that are still queued. They refer to the local clock and maximum, so
    // they have to be done before the test can return.
    spin(20);
    // Checked only after both joins: a failed ASSERT returns at once, and destroying a thread that
    // has not been joined ends the program.
    ASSERT_TRUE(appeared);
    const qint64 peakGrowthMiB = (statusKiB("VmHWM:") - before) / 1024;
    std::printf(
        "5600 x 5600 PNG of %lld bytes: GUI thread blocked at most %lld ms, "
        "resident %lld MiB before, peak growth %lld MiB\n",
        (long long)png.size(), (long long)worstMs.load(), (long long)before / 1024,
        (long long)peakGrowthMiB);
    EXPECT_LT(worstMs.load(), 100);
    // Leaves room for one full decoded copy, about 90 MiB at three bytes a pixel or 120 at four,
    // but not for two copies at four bytes.
    EXPECT_LT(peakGrowthMiB, 200);
    const QImage onLabel = player->imageLabel()->picture().toImage();
    ASSERT_EQ(onLabel.size(), QSize(1080, 1080));
    // Turned by 270 clockwise: the light top half is now on the left.
    EXPECT_TRUE(near(onLabel.pixelColor(200, 540), QColor(200, 200, 200)));
    EXPECT_TRUE(near(onLabel.pixelColor(880, 540), QColor(20, 20, 200)));
}

TEST(PictureDecode, RefusesWhatTheHeaderAnnouncesTooBigAndFitsTheRest) {
    // A valid PNG announcing 20000 x 20000 RGB with hardly any data.
    const QByteArray huge = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d4948445200004e2000004e2008020000006c12d16e0000000c49444154789c"
        "6360a00c000000400001b7347cef0000000049454e44ae426082");
    // 20000 x 20000 pixels at three bytes would need 1.2 GB. A null image is the answer for a
    // refused picture as well as for bytes that are none.
    EXPECT_TRUE(picturedecode::decodeFitted(huge, 0, {1920, 1080}).isNull());
    EXPECT_TRUE(picturedecode::decodeFitted(QByteArray("not a picture"), 0, {1920, 1080}).isNull());
    EXPECT_EQ(picturedecode::decodeFitted(solidPng(Qt::red, 4000, 3000), 0, {1920, 1080}).size(),
              QSize(1440, 1080));
    // The turned picture is 3000 x 4000, so the height decides: 1080 / 4000 = 0.27 gives 810 x
    // 1080.
    EXPECT_EQ(picturedecode::decodeFitted(solidPng(Qt::red, 4000, 3000), 90, {1920, 1080}).size(),
              QSize(810, 1080));
    // A half turn keeps the proportions, and the small picture is enlarged 36 times to fill the
    // height.
    EXPECT_EQ(picturedecode::decodeFitted(solidPng(Qt::red, 40, 30), 180, {1920, 1080}).size(),
              QSize(1440, 1080));
    // A long strip turned by an odd angle is turned at screen size, not at its own
    // (its turned box would cover 1.8 G pixels).
    const QImage strip = picturedecode::decodeFitted(solidPng(Qt::red, 60000, 1), 45, {1920, 1080});
    // Fitted to 1920 wide, the strip would be only 0.03 pixels high. Rounded down to 0 that would
    // be a null image, so it has to keep at least one row.
    EXPECT_FALSE(strip.isNull());
    EXPECT_LE(strip.width(), 1920);
    EXPECT_LE(strip.height(), 1080);
}
