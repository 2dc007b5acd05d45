/*
 * Lists the network adapters that are up and running and finds a display name for the current
 * network. networkName asks NetworkManager over the system bus and turns to scan and the wireless
 * ioctl just when that query fails. scan sorts adapters by Qt's interface data and by entries
 * under /sys/class/net, and the fallback skips those it marks unusable. Nothing is cached, and the
 * bus calls block the caller.
 */
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>

#include <cstring>

#include "app/config.h"
#include "platform/networkprobe.h"

namespace {
const QString kSysNet = QStringLiteral("/sys/class/net/");

// Matches by prefix alone, so "docker0" and "tap1" count as virtual without a look at the system.
// The bridge directory catches bridges that carry some other name.
bool isVirtualName(const QString& name) {
    static const char* const prefixes[] = {"br",    "veth",    "tun",   "tap",     "docker",
                                           "virbr", "vnet",    "vmnet", "vboxnet", "lxc",
                                           "cni",   "flannel", "wg",    "zt"};
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1String(p))) return true;
    return QFileInfo::exists(kSysNet + name + QStringLiteral("/bridge"));
}

// The link resolves to a path such as /sys/bus/usb, whose last section "usb" is returned. A
// missing link has no canonical path and gives an empty string.
QString deviceSubsystem(const QString& name) {
    return QFileInfo(kSysNet + name + QStringLiteral("/device/subsystem"))
        .canonicalFilePath()
        .section(QLatin1Char('/'), -1);
}

bool isWireless(const QNetworkInterface& iface) {
    return iface.type() == QNetworkInterface::Wifi ||
           QFileInfo::exists(kSysNet + iface.name() + QStringLiteral("/wireless"));
}

// The kernel's wireless extensions, for systems without NetworkManager.
QString essidOf(const QString& name) {
    // The socket is just a handle for the ioctl; nothing is sent through it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return {};
    // Zeroed and one byte longer than the length given to the kernel, so a name that fills all 32
    // bytes is still terminated.
    char essid[IW_ESSID_MAX_SIZE + 1] = {};
    iwreq request{};
    // Copies at most IFNAMSIZ - 1 bytes into a zeroed request, which keeps the last byte null.
    std::strncpy(request.ifr_name, name.toLocal8Bit().constData(), IFNAMSIZ - 1);
    request.u.essid.pointer = essid;
    request.u.essid.length = IW_ESSID_MAX_SIZE;
    QString result;
    if (ioctl(fd, SIOCGIWESSID, &request) == 0) result = QString::fromUtf8(essid);
    close(fd);
    return result;
}

// NetworkManager's active connections: the first wireless one names the network.
bool networkManagerName(QString* name) {
    QDBusConnection bus = QDBusConnection::systemBus();
    // False means NetworkManager could not be asked and sends networkName to its fallback. True
    // with an empty name is a valid answer: neither a wireless nor an Ethernet connection is
    // active.
    if (!bus.isConnected()) return false;
    const QString service = QStringLiteral("org.freedesktop.NetworkManager");
    QDBusInterface nm(service, QStringLiteral("/org/freedesktop/NetworkManager"),
                      QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    if (!nm.isValid()) return false;
    nm.setTimeout(1000);
    QDBusReply<QDBusVariant> active =
        nm.call(QStringLiteral("Get"), service, QStringLiteral("ActiveConnections"));
    if (!active.isValid()) return false;
    QList<QDBusObjectPath> paths;
    // The property is a variant around an array of object paths, which Qt leaves as a raw argument
    // to be unpacked here.
    active.value().variant().value<QDBusArgument>() >> paths;
    bool ethernet = false;
    for (const QDBusObjectPath& path : paths) {
        QDBusInterface conn(service, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                            bus);
        conn.setTimeout(1000);
        const QString iface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
        QDBusReply<QDBusVariant> type =
            conn.call(QStringLiteral("Get"), iface, QStringLiteral("Type"));
        // A connection can vanish after the list was read; it is skipped and the rest still count.
        if (!type.isValid()) continue;
        const QString t = type.value().variant().toString();
        if (t == QLatin1String("802-11-wireless")) {
            QDBusReply<QDBusVariant> id =
                conn.call(QStringLiteral("Get"), iface, QStringLiteral("Id"));
            if (id.isValid()) {
                *name = id.value().variant().toString();
                return true;
            }
        } else if (t == QLatin1String("802-3-ethernet")) {
            // Just remembered, as a wireless connection later in the list takes precedence.
            ethernet = true;
        }
    }
    *name = ethernet ? QStringLiteral("Ethernet") : QString();
    return true;
}
}  // namespace

QList<NetworkProbe::Adapter> NetworkProbe::scan() {
    QList<Adapter> adapters;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)) continue;
        if (flags & QNetworkInterface::IsLoopBack) continue;
        Adapter a;
        a.name = iface.name();
        a.wireless = isWireless(iface);
        // Decided after wireless, so an adapter is never both.
        a.wired = !a.wireless && iface.type() == QNetworkInterface::Ethernet;
        const QString subsystem = deviceSubsystem(a.name);
        const bool noDevice = !QFileInfo::exists(kSysNet + a.name + QStringLiteral("/device"));
        // USB and Bluetooth adapters are marked although they have a device behind them, so a
        // phone tethered by USB does not name the network.
        a.unusable = noDevice || isVirtualName(a.name) || subsystem == QLatin1String("usb") ||
                     subsystem == QLatin1String("bluetooth");
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                // The first IPv4 address is kept; further ones are ignored.
                a.ipv4 = entry.ip().toString();
                break;
            }
        }
        adapters.append(a);
    }
    return adapters;
}

QString NetworkProbe::networkName() {
    QString name;
    if (networkManagerName(&name)) return name;
    bool ethernet = false;
    for (const Adapter& a : scan()) {
        if (a.unusable) continue;
        if (a.wireless) {
            QString essid = essidOf(a.name);
            // An adapter without a readable ESSID does not end the search. A wired one found
            // earlier matters just when no ESSID turns up.
            if (!essid.isEmpty()) return essid;
        } else if (a.wired) {
            ethernet = true;
        }
    }
    return ethernet ? QStringLiteral("Ethernet") : QString();
}
