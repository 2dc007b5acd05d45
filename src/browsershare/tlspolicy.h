#pragma once
// The TLS suites the receiver's and the console's HTTPS ports offer.
#include <QList>
#include <QSslCipher>

namespace share {
// TLS 1.3 as it is; on TLS 1.2 only forward-secret AEAD suites (ECDHE with AES-GCM or
// ChaCha20-Poly1305): the CBC ones are long obsolete and every browser has these.
QList<QSslCipher> aeadCiphers();
}  // namespace share
