#pragma once
// Shared pieces of the mirror page tests: a loopback back-channel, synthetic frames,
// touch device and wheel events.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointingDevice>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWheelEvent>

#include "airplay/h264decoder_types.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace playertest {

// The receiver keeps the accepted socket (like the touch-message server); the test
// reads what arrives on the sender's end.
struct BackChannel {
    QTcpServer server;
    QTcpSocket sender;
    QTcpSocket* receiverSide = nullptr;
    bool open() {
        if (!server.listen(QHostAddress::LocalHost, 0)) return false;
        sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(3000)) return false;
        receiverSide = server.nextPendingConnection();
        return sender.waitForConnected(3000) && receiverSide;
    }
    QByteArray readSent() {
        QByteArray all;
        QElapsedTimer t;
        t.start();
        // Collect until the line has been quiet for a moment.
        while (t.elapsed() < 150) {
            QCoreApplication::processEvents();
            sender.waitForReadyRead(20);
            const QByteArray got = sender.readAll();
            if (!got.isEmpty()) {
                all += got;
                t.restart();
            }
        }
        return all;
    }
    void closeSender() { sender.abort(); }
};

// A one-colour YUV 4:2:0 frame (limited range).
inline mirror::VideoFrame colourFrame(int w, int h, uint8_t Y, uint8_t U, uint8_t V) {
    AVFrame* f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < h; ++y)
        memset(f->data[0] + y * f->linesize[0], Y, size_t(w));
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y)
            memset(f->data[p] + y * f->linesize[p], p == 1 ? U : V, size_t(w / 2));
    return mirror::VideoFrame::adopt(f);
}
inline mirror::VideoFrame blackFrame(int w, int h) { return colourFrame(w, h, 16, 128, 128); }

inline QPointingDevice* touchDevice() {
    static QPointingDevice* dev = QTest::createTouchDevice();
    return dev;
}

inline void wheel(QWidget* w, QPoint pos, QPoint angle) {
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), angle, Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}
inline void wheel(QWidget* w, QPoint pos, int delta) { wheel(w, pos, QPoint(0, delta)); }

}  // namespace playertest
