/*
 * Reduces a scan of the adapters to one connection kind and one address; both queries run a fresh
 * scan through the same decision. The first wired adapter with a real address ends the search,
 * while a wireless one is only remembered until the list is exhausted.
 */
#include "platform/networkprobe.h"

#include "app/config.h"

NetworkProbe::Result NetworkProbe::classify(const QList<Adapter>& adapters, bool log) {
    Result result;
    QString wirelessAddress;
    for (const Adapter& a : adapters) {
        if (a.unusable) {
            if (log)
                TAVORA_LOG("invalid Adapter Description: \t%s isUSBAdapter: %d\n",
                           qPrintable(a.name), 1);
            continue;
        }
        const bool counts = !a.ipv4.isEmpty() && a.ipv4 != QLatin1String("0.0.0.0") &&
                            a.ipv4 != QLatin1String("127.0.0.1");
        if (a.wired) {
            if (counts) {
                if (log) TAVORA_LOG("find ethernet");
                result.kind = Wired;
                result.address = a.ipv4;
                return result;
            }
        } else if (a.wireless && counts) {
            if (log) TAVORA_LOG("find wlan");
            // A later wireless adapter overwrites an earlier one, so of two the last in list order
            // supplies the address.
            wirelessAddress = a.ipv4;
        }
    }
    if (!wirelessAddress.isEmpty()) {
        result.kind = WirelessOnly;
        result.address = wirelessAddress;
        return result;
    }
    if (log) TAVORA_LOG("ip is NULL");
    return result;
}

int NetworkProbe::connectionKind() { return classify(scan()).kind; }

QString NetworkProbe::localAddress() { return classify(scan(), true).address; }
