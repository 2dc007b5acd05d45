#include "fleet/mqtttls.h"

#include <mosquitto.h>

namespace fleet {
int applyTls(mosquitto* client, const QString& caFile, const QString& certFile,
             const QString& keyFile) {
    const QByteArray ca = caFile.toLocal8Bit(), cert = certFile.toLocal8Bit(),
                     key = keyFile.toLocal8Bit();
    if (ca.isEmpty()) mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    return mosquitto_tls_set(client, ca.isEmpty() ? nullptr : ca.constData(), nullptr,
                             cert.isEmpty() ? nullptr : cert.constData(),
                             key.isEmpty() ? nullptr : key.constData(), nullptr);
}
}  // namespace fleet
