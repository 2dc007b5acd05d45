#pragma once
// The presence service on UDP 48689: announces the receiver every four seconds,
// answers probes, streams the screen to senders that ask for it, and reassembles the
// pictures senders push, which end up in that sender's image page.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>

class QUdpSocket;
class QHostAddress;
class tavorascreenshot;

class desktop_mdns : public QThread {
    Q_OBJECT
public:
    using PictureSink =
        std::function<void(const QString& ip, const QByteArray& picture, int rotation)>;
    using PeerGate = std::function<bool(const QString& ip)>;

    // Create on the GUI thread: the capture-stop timer runs there.
    explicit desktop_mdns(QObject* parent = nullptr);
    ~desktop_mdns() override;

    void startBroadCast();
    // Ends the service loop and waits for it (the program itself never stops it).
    void stopBroadCast();

    // Where reassembled pictures go (the sender's window); set before starting.
    void setPictureSink(PictureSink sink);
    // Whether a sender passed the control protocol's password check; consulted only
    // while a password is stored. Without one, nobody counts as verified.
    void setPeerGate(PeerGate gate);

    static constexpr int kBroadcastIntervalMs = 4000;
    static constexpr int kStopDelayMs = 1000;
    // Datagrams handled per pass of the loop, so that a flood cannot hold up the
    // announcement; the rest wait in the socket (or the kernel drops them).
    static constexpr int kDatagramsPerPass = 256;
    // The capture-stop timer is restarted at most this often (one queued call to the
    // GUI thread per interval, not per request).
    static constexpr int kKeepCapturingMs = 100;

signals:
    void signal_shotScreenRunning();

public slots:
    void ShotScreenTimeout();
    void slots_stopShotScreen();

protected:
    void run() override;

private:
    QByteArray screenPicture();

    std::atomic<bool> runningFlag{false};
    std::atomic<bool> stopFlag{false};
    QTimer stopTimer;                     // GUI thread
    tavorascreenshot* shooter = nullptr;  // presence thread; not owned
    QElapsedTimer sinceKeepCapturing;     // presence thread
    // Set before the thread starts, read by it only.
    PictureSink pictureSink;
    PeerGate peerGate;
};
