/*
 * Filters Qt's supported suites by OpenSSL name, keeping their order: ECDHE-RSA-AES256-GCM-SHA384
 * stays, while ECDHE-RSA-AES256-SHA384 (no AEAD) and DHE-RSA-AES256-GCM-SHA384 (no ECDHE) drop
 * out.
 */
#include "browsershare/tlspolicy.h"

#include <QSslConfiguration>

namespace share {
QList<QSslCipher> aeadCiphers() {
    QList<QSslCipher> kept;
    for (const QSslCipher& c : QSslConfiguration::supportedCiphers()) {
        const QString name = c.name();
        const bool v13 = name.startsWith(QLatin1String("TLS_"));
        const bool aead =
            name.contains(QLatin1String("GCM")) || name.contains(QLatin1String("CHACHA20"));
        if (v13 || (aead && name.startsWith(QLatin1String("ECDHE-")))) kept << c;
    }
    return kept;
}
}  // namespace share
