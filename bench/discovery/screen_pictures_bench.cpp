// Time per screen picture on the capture worker's path (X11 grab of the primary
// screen, cursor, box scale to 960 x 540 and YCbCr in libyuv, JPEG 65 from the planes)
// side by side with the limit: a bare libjpeg-turbo encode of the same 960 x 540 frame
// from RGB. Also the picture size and how many 1450-byte chunks per second go out on
// loopback. Run under an X server; the ratio line comes last.
#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <QUdpSocket>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "discovery/pictureencoder.h"
#include "discovery/presencepacket.h"
#include "discovery/screengrabber.h"
#include "discovery/tavorascreenshot.h"

namespace {
// Something like a desktop: gradients, text and edges, so that JPEG has work to do.
class Pattern : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(30, 60, 120));
        g.setColorAt(1, QColor(200, 120, 40));
        p.fillRect(rect(), g);
        p.setPen(Qt::white);
        for (int y = 20; y < height(); y += 24)
            p.drawText(10, y,
                       QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789 ")
                           .repeated(4));
        for (int i = 0; i < 40; ++i)
            p.fillRect(i * 47 % width(), i * 29 % height(), 120, 80,
                       QColor::fromHsv(i * 9 % 360, 200, 220));
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <class F>
std::vector<double> timeIt(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

QByteArray bareEncode(const QImage& frame) {
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, frame.constBits(), frame.width(), int(frame.bytesPerLine()), frame.height(),
                TJPF_BGRX, &out, &size, TJSAMP_420, 65, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(h);
    return bytes;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Pattern pattern;
    pattern.setWindowFlags(Qt::FramelessWindowHint);
    pattern.setGeometry(0, 0, 1920, 1080);
    pattern.show();
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    auto grabber = makeX11ScreenGrabber();
    if (!grabber) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    constexpr int kRuns = 60;
    // Stages take turns in every round, so that load from elsewhere on the machine
    // falls on all of them alike.
    QByteArray picture, ours, bare;
    QImage screen, frame;
    CursorPicture cursor;
    PictureEncoder encoder;  // the stages on their own, with buffers of their own
    std::vector<double> whole, grab, cur, stages, limit;
    for (int i = 0; i < kRuns; ++i) {
        whole.push_back(timeIt(1, [&] { picture = tavorascreenshot::capture(*grabber); })[0]);
        grab.push_back(timeIt(1, [&] { screen = grabber->grabScreen(); })[0]);
        cur.push_back(timeIt(1, [&] { cursor = grabber->cursor(); })[0]);
        stages.push_back(timeIt(1, [&] { ours = encoder.encode(screen, QRect(), cursor, 65); })[0]);
        frame = encoder.lastFrame();
        limit.push_back(timeIt(1, [&] { bare = bareEncode(frame); })[0]);
    }

    // Chunks on loopback: the service's send loop (1450-byte datagrams, a short drain
    // after each) to a socket drained by another thread.
    QUdpSocket receiver;
    receiver.bind(QHostAddress::LocalHost, 0);
    receiver.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 22);
    std::atomic<bool> stop{false};
    std::atomic<long> received{0};
    std::thread drain([&] {
        char buffer[2048];
        while (!stop) {
            if (receiver.waitForReadyRead(20))
                while (receiver.hasPendingDatagrams())
                    if (receiver.readDatagram(buffer, sizeof buffer) == presence::kChunkDatagram)
                        ++received;
        }
    });
    QUdpSocket sender;
    long sent = 0;
    QElapsedTimer t;
    t.start();
    quint64 sequence = 0;
    while (t.elapsed() < 2000) {
        for (const QByteArray& chunk : presence::buildChunks(picture, sequence++, 0)) {
            while (sender.writeDatagram(chunk, QHostAddress::LocalHost, receiver.localPort()) <
                   presence::kChunkDatagram)
                QThread::msleep(5);
            sender.waitForBytesWritten(10);
            ++sent;
        }
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    QThread::msleep(100);
    stop = true;
    drain.join();

    const double oursMs = median(whole), limitMs = median(limit);
    std::printf("screen pictures, 1920x1080 -> 960x540, JPEG quality 65, median of %d runs\n",
                kRuns);
    std::printf("  %-52s %8.2f ms\n", "grab + cursor + scale + JPEG (ours)", oursMs);
    std::printf("  %-52s %8.2f ms\n", "  of which X11 grab", median(grab));
    std::printf("  %-52s %8.2f ms\n", "  of which cursor image", median(cur));
    std::printf("  %-52s %8.2f ms\n", "  of which scale + cursor + YCbCr + JPEG", median(stages));
    std::printf("  %-52s %8.2f ms\n", "bare libjpeg-turbo encode of the frame (limit)", limitMs);
    std::printf("  %-52s %8.1f per second (cap is 8)\n", "pictures the path could make",
                1000.0 / oursMs);
    std::printf("  %-52s %8lld bytes (%lld chunks)\n", "picture size", (long long)picture.size(),
                (long long)presence::buildChunks(picture, 0, 0).size());
    std::printf("  %-52s %8lld bytes\n", "bare encode size", (long long)bare.size());
    std::printf("  %-52s %8.0f chunks/s sent, %ld of %ld received\n", "loopback chunk rate",
                double(sent) / seconds, received.load(), sent);
    // The grab is a round trip to the X server: on a busy machine its time is mostly
    // waiting to be scheduled, so the best runs are shown beside the medians.
    std::printf("  %-52s %8.2f ms / %.2f ms / %.2f ms\n", "best run: ours / grab / limit",
                best(whole), best(grab), best(limit));
    std::printf("  %-52s %8.2f x\n", "ratio of the best runs", best(whole) / best(limit));
    std::printf("ratio ours / limit (medians): %.2f x (goal <= 2.0)\n", oursMs / limitMs);
    return 0;
}
