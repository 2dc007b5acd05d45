#pragma once
// The certificate of the share port. Browsers capture a screen only on a secure
// page, so the receiver makes its own: an EC P-256 key (0600 in the data folder,
// beside the AirPlay key) and a self-signed certificate naming the PC's addresses
// and host name, made again before it expires or when the addresses change. The
// operator may name a certificate and key of the room's network in the settings
// ("share/certificate", "share/key", PEM files) instead.
#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace share {

struct Identity {
    QSslCertificate certificate;
    QSslKey key;
    bool isNull() const { return certificate.isNull() || key.isNull(); }
};

// Days before expiry at which the own certificate is made again.
constexpr int kRenewDays = 30;
constexpr int kValidDays = 365;
// Names a renewed certificate keeps at most (the current ones first).
constexpr int kMaxNames = 32;

// The names the own certificate must carry now: the host name, "localhost", the
// loopback address and every IPv4 address of an interface that is up.
QStringList currentNames();
// The operator's certificate when set and usable, else the own one, made or renewed
// as needed. Null when neither could be had.
Identity loadOrCreateIdentity();
// Made here for tests and the loader: a self-signed certificate for the key in
// `keyPem` (an EC P-256 key), or for a fresh key when there is none.
Identity createIdentity(const QStringList& names, const QDateTime& now,
                        const QByteArray& keyPem = {});
// True when `cert` expires within kRenewDays of `now` or misses one of `names`.
bool needsRenewal(const QSslCertificate& cert, const QStringList& names, const QDateTime& now);
// "AB:CD:..." of the certificate's SHA-256 digest.
QString fingerprint(const QSslCertificate& cert);
// "AB:CD:..." of the SHA-256 of the public key (the SPKI a browser pins): unchanged when
// the certificate is renewed for the same key.
QString publicKeyFingerprint(const QSslCertificate& cert);
// The same, eight bytes a line: a narrow label then shows it whole, in the groups a
// browser's certificate viewer lines up with.
QString fingerprintLines(const QString& fingerprint);
QString certificatePath();
QString keyPath();

}  // namespace share
