#pragma once
// Tells a service manager (systemd, through NOTIFY_SOCKET) that the receiver is ready
// and what it runs: the version and which of its TCP ports are listening, so that
// `systemctl --user status tavoraserver` shows both. Nothing happens without a manager.
#include <QByteArray>
#include <QList>
#include <QString>

namespace tavora {
// Sends one notification ("READY=1\nSTATUS=..."); false when there is no manager or the
// message could not be sent.
bool notifyServiceManager(const QByteArray& message);

// Which of `ports` have a listening TCP socket in this network namespace (IPv4 or IPv6),
// read from /proc/net/tcp and /proc/net/tcp6.
QList<int> listeningTcpPorts(const QList<int>& ports);

// "TavoraServer 1.0.0.0831, ports up: 8121 51030 ...; not listening: 52443".
QString serviceStatusLine(const QString& version, const QList<int>& ports, const QList<int>& up);

// Ready, with the status now and again every `refreshMs` on the calling (GUI) thread's
// event loop. Does nothing when no service manager started the process.
void startServiceStatusReports(int refreshMs);
}  // namespace tavora
