#pragma once
// Desktop senders keep a connection here so that the receiver can tell them to stop
// mirroring. Runs its own thread; what a sender sends is read into a small buffer and
// dropped, and one message is written before the connection is closed.
#include <QHash>
#include <QString>
#include <QThread>

class QTcpServer;
class QTcpSocket;

class MirrorStateService : public QThread {
    Q_OBJECT
public:
    MirrorStateService();
    ~MirrorStateService() override;

    void start(int port);
    // Any thread: queues `msg` for the newest connection of `ip`.
    void sendStateMessage(const QString& ip, const QString& msg);
    // The key of a peer: its whole address (IPv4-mapped forms give the dotted text).
    static QString senderAddress(const QString& peerText);

signals:
    void SignalStateMessag(QString ip, QString msg);
    void listening(bool ok);
    void connectionAccepted(QString ip);

public slots:
    void newConnect();
    void SendMsg(QString ip, QString msg);

protected:
    void run() override;

private:
    QTcpServer* server;  // service thread
    int port = 0;
    QHash<QString, QTcpSocket*> sockets;  // service thread only; sender address text -> socket
};
