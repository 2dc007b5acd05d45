#pragma once
// The capture worker behind the screen pictures that senders ask for: while running
// it grabs the primary screen with the cursor at most 8 times a second, scales it to
// 960 x 540 and keeps the latest JPEG. Started on demand, stopped when requests end.
#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <atomic>
#include <functional>
#include <memory>

#include "discovery/screengrabber.h"

class QThread;

class tavorascreenshot : public QObject {
    Q_OBJECT
public:
    static tavorascreenshot* instance();

    void start();
    void stop();
    bool isRunning() const { return running.load(); }
    QByteArray latestPicture() const;

    static constexpr int kWidth = 960;
    static constexpr int kHeight = 540;
    static constexpr int kQuality = 65;
    static constexpr int kPeriodMs = 125;

    // One picture from a grabber: screen scaled, cursor blended in at its position,
    // JPEG (see PictureEncoder).
    // `area` (desktop coordinates) limits the grab to the primary screen when several
    // screens share the X desktop; an empty area keeps the whole grab.
    static QByteArray capture(ScreenGrabber& grabber, const QRect& area = QRect());
    // Set on the GUI thread (where screens can be asked) before the first start.
    void setScreenArea(const QRect& area);
    // Exactly 960 x 540, aspect ignored, smoothly (box filter).
    static QImage scaleToFrame(const QImage& image);
    // JPEG through libjpeg-turbo; empty on failure.
    static QByteArray encodeJpeg(const QImage& image, int quality);

    // Tests and benchmarks choose the grabber; the default is the desktop's own.
    void setGrabberFactory(std::function<std::unique_ptr<ScreenGrabber>()> factory);

public slots:
    void doWork();

private:
    tavorascreenshot() = default;

    mutable QMutex pictureLock;
    QByteArray latest;
    QRect screenArea;  // guarded by pictureLock
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequest{false};
    QMutex startStopLock;
    QThread* worker = nullptr;  // guarded by startStopLock
    std::function<std::unique_ptr<ScreenGrabber>()> grabberFactory = makeDesktopScreenGrabber;
};
