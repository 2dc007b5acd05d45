#pragma once
// Detached signatures (of an update's manifest, or of any file): Ed25519, or RSA-PSS
// over SHA-256, checked with OpenSSL against the configured public key (PEM).
#include <QByteArray>
#include <QString>

namespace updater {
// True when a usable public key (Ed25519 or RSA) is in the file.
bool publicKeyUsable(const QString& keyFile);
// True when `signature` is a valid signature of the file's content under the key;
// otherwise false with the reason in `why`.
bool verifySignature(const QString& file, const QByteArray& signature, const QString& keyFile,
                     QString& why);
// The same for bytes in memory.
bool verifySignatureOf(const QByteArray& message, const QByteArray& signature,
                       const QString& keyFile, QString& why);
}  // namespace updater
