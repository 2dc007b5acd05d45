#pragma once
// Desktop senders keep a connection here so that the receiver can tell them to stop
// mirroring. Runs its own thread; never reads, only writes one message and closes.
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

signals:
    void SignalStateMessag(QString ip, QString msg);
    void listening(bool ok);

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
