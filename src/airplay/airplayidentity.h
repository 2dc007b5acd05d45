#pragma once
// The receiver's identity towards AirPlay senders: its RSA key, generated on first
// start and kept in the configuration directory readable by the owner only, and its
// 6-byte hardware address, a setting with a fixed default.
#include <QByteArray>
#include <QString>

namespace airplay {
// The file that holds the key: <config dir>/airplay_key.pem.
QString keyFilePath();
// The PKCS#1 PEM text of the key; creates and stores a 2048-bit key when there is none
// (or the stored one cannot be used). Empty only when no key could be made.
QByteArray loadOrCreateKey();
// Setting "airplay/hardware_address" as 12 hex digits (":" or "-" allowed between
// pairs); the default when absent or malformed.
QByteArray hardwareAddress();
QByteArray defaultHardwareAddress();
}  // namespace airplay
