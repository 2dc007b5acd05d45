#pragma once
// The receiver's identity towards AirPlay senders: its RSA key, generated on first
// start and kept in the configuration directory readable by the owner only, and its
// 6-byte hardware address, a setting with a fixed default.
#include <QByteArray>
#include <QString>

namespace airplay {
// The file that holds the key: <config dir>/airplay_key.pem.
QString keyFilePath();
// The PKCS#1 PEM text of the key. The file may hold a PKCS#1 or PKCS#8 PEM key; it must
// be a consistent, unencrypted 2048-bit RSA private key. A missing file gets a new key;
// a broken one is moved to "airplay_key.pem.broken" and replaced by a new key. Logs
// which of loaded / generated / broken-regenerated happened. Empty only when no key
// could be made.
QByteArray loadOrCreateKey();
// Setting "airplay/hardware_address" as 12 hex digits (":" or "-" allowed between
// pairs); the default when absent or malformed.
QByteArray hardwareAddress();
QByteArray defaultHardwareAddress();
}  // namespace airplay
