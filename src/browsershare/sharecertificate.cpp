#include "browsershare/sharecertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QSettings>
#include <QSslCertificateExtension>
#include <memory>

#include "app/config.h"

namespace share {
namespace {
std::unique_ptr<QSettings> store() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("TavoraServer"),
                                       QStringLiteral("TavoraServer"));
}

// Taken from where QSettings puts its file, so the PEM files follow it if that place changes.
QString dataFolder() { return QFileInfo(store()->fileName()).absolutePath(); }

// Missing, unreadable and oversized files look the same to the caller: empty data, from which
// fromPem() makes null members.
QByteArray readSmall(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024) return {};
    return f.readAll();
}

// Qt must be told the key type, so EC is tried first and RSA after it. Of several certificates in
// the text only the first is used. Bad input gives null members and no error.
Identity fromPem(const QByteArray& certPem, const QByteArray& keyPem) {
    Identity id;
    const auto certs = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (!certs.isEmpty()) id.certificate = certs.first();
    id.key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (id.key.isNull()) id.key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    return id;
}

// QSaveFile writes beside the target and replaces it on commit(), so a failure at any step leaves
// the old file as it was.
bool store0600(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    // Restricted before the key goes in.
    return file.open(QIODevice::WriteOnly) &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           file.write(data) == data.size() && file.commit();
}

// The memory belongs to the BIO; QByteArray copies it, so the result outlives BIO_free().
QByteArray bioText(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(len));
}

// The certificate stands as both issuer and subject in the context because it is self-signed.
// X509_add_ext() stores a copy, so ext is freed here whether or not it was added.
bool addExtension(X509* cert, int nid, const QByteArray& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Without a callback OpenSSL would ask for an encrypted key's password on the terminal and block
// the start. Returning -1 makes the read fail instead.
int noPassword(char*, int, int, void*) { return -1; }

// The key is the certificate's own (a pair changed by hand may not be).
bool matches(const Identity& id) {
    // Both halves go through PEM because the comparison is done by OpenSSL on its own types.
    // Callers check for a null identity first.
    const QByteArray certPem = id.certificate.toPem();
    const QByteArray keyPem = id.key.toPem();
    BIO* cb = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    BIO* kb = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    X509* cert = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, noPassword, nullptr) : nullptr;
    const bool ok = cert && key && X509_check_private_key(cert, key) == 1;
    // The free functions accept null, so one path cleans up after a failure at any point.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    return ok;
}

QStringList certificateNames(const QSslCertificate& cert) {
    QStringList names;
    const auto alt = cert.subjectAlternativeNames();
    // Host names and addresses end up in one list, in lower case, which is the form needsRenewal()
    // searches for.
    for (auto it = alt.cbegin(); it != alt.cend(); ++it)
        names << it.value().toLower();
    return names;
}
}  // namespace

QString certificatePath() { return dataFolder() + QStringLiteral("/share_certificate.pem"); }
QString keyPath() { return dataFolder() + QStringLiteral("/share_key.pem"); }

// The order matters: createIdentity() takes the third entry for the common name, which is normally
// the host name. If that is empty or already listed, the first further address moves up, if there
// is one.
QStringList currentNames() {
    QStringList names{QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
    const QString host = QHostInfo::localHostName().toLower();
    if (!host.isEmpty() && !names.contains(host)) names << host;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsUp)) continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress a = entry.ip();
            // Only IPv4 addresses are listed. The loopback address turns up here again and is
            // dropped as a duplicate.
            if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
            const QString text = a.toString();
            if (!names.contains(text)) names << text;
        }
    }
    return names;
}

namespace {
// The stored key when it is one this receiver makes (EC P-256), else a new one.
EVP_PKEY* keyFor(const QByteArray& keyPem) {
    if (!keyPem.isEmpty()) {
        BIO* kb = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
        EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, noPassword, nullptr) : nullptr;
        BIO_free(kb);
        char group[32] = {};
        size_t len = 0;
        if (key && EVP_PKEY_is_a(key, "EC") &&
            EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) == 1 &&
            QByteArray(group) == "prime256v1")
            return key;
        EVP_PKEY_free(key);
    }
    return EVP_EC_gen("P-256");
}
}  // namespace

Identity createIdentity(const QStringList& names, const QDateTime& now, const QByteArray& keyPem) {
    Identity id;
    EVP_PKEY* key = keyFor(keyPem);
    X509* cert = X509_new();
    QByteArray san;
    for (const QString& n : names) {
        if (!san.isEmpty()) san += ',';
        san += (QHostAddress(n).isNull() ? "DNS:" : "IP:") + n.toLatin1();
    }
    const QByteArray cn =
        QByteArrayLiteral("TavoraServer ") + names.value(2, names.value(0)).toLatin1();
    BIO* certBio = BIO_new(BIO_s_mem());
    BIO* keyBio = BIO_new(BIO_s_mem());
    bool ok = key && cert && certBio && keyBio;
    if (ok) {
        X509_set_version(cert, 2);
        // A random serial, so a renewed certificate never repeats one.
        ASN1_INTEGER* serial = X509_get_serialNumber(cert);
        BIGNUM* bn = BN_new();
        ok = bn && BN_rand(bn, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
             BN_to_ASN1_INTEGER(bn, serial);
        BN_free(bn);
        time_t start = time_t(now.toSecsSinceEpoch()) - 3600;  // clocks differ a little
        ok = ok && X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &start) &&
             X509_time_adj_ex(X509_getm_notAfter(cert), kValidDays, 0, &start);
        X509_NAME* subject = X509_get_subject_name(cert);
        ok = ok &&
             X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(cn.constData()),
                                        int(cn.size()), -1, 0) == 1 &&
             X509_set_issuer_name(cert, subject) == 1 && X509_set_pubkey(cert, key) == 1 &&
             addExtension(cert, NID_subject_alt_name, san) &&
             addExtension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(cert, NID_ext_key_usage, "serverAuth") &&
             X509_sign(cert, key, EVP_sha256()) > 0 && PEM_write_bio_X509(certBio, cert) == 1 &&
             PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    if (ok) id = fromPem(bioText(certBio), bioText(keyBio));
    BIO_free(certBio);
    BIO_free(keyBio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
}

// Renews ahead of expiry, so a certificate does not run out soon after a start. A name missing
// from it also counts, for example a new address after a change of network; names it has beyond
// the current ones do not.
bool needsRenewal(const QSslCertificate& cert, const QStringList& names, const QDateTime& now) {
    if (cert.isNull() || cert.expiryDate() < now.addDays(kRenewDays)) return true;
    const QStringList have = certificateNames(cert);
    for (const QString& n : names)
        if (!have.contains(n.toLower())) return true;
    return false;
}

namespace {
QString colonHex(const QByteArray& digest) {
    const QByteArray hex = digest.toHex().toUpper();
    QString out;
    for (int i = 0; i < hex.size(); i += 2) {
        if (i) out += QLatin1Char(':');
        out += QLatin1String(hex.mid(i, 2));
    }
    return out;
}
}  // namespace

QString fingerprint(const QSslCertificate& cert) {
    return colonHex(cert.digest(QCryptographicHash::Sha256));
}

QString publicKeyFingerprint(const QSslCertificate& cert) {
    const QByteArray der = cert.toDer();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x = d2i_X509(nullptr, &p, long(der.size()));
    QByteArray spki;
    if (x) {
        unsigned char* out = nullptr;
        const int len = i2d_PUBKEY(X509_get0_pubkey(x), &out);
        if (len > 0) spki = QByteArray(reinterpret_cast<const char*>(out), len);
        OPENSSL_free(out);
        X509_free(x);
    }
    return colonHex(QCryptographicHash::hash(spki, QCryptographicHash::Sha256));
}

// Regroups by the colons: a SHA-256 fingerprint of 32 bytes becomes four lines of eight. Empty
// text stays empty.
QString fingerprintLines(const QString& fingerprint) {
    constexpr int kBytesPerLine = 8;
    const QStringList bytes = fingerprint.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList lines;
    for (int i = 0; i < bytes.size(); i += kBytesPerLine)
        lines << bytes.mid(i, kBytesPerLine).join(QLatin1Char(':'));
    return lines.join(QLatin1Char('\n'));
}

Identity loadOrCreateIdentity() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        auto s = store();
        const QString certFile = s->value(QStringLiteral("share/certificate")).toString();
        const QString keyFile = s->value(QStringLiteral("share/key")).toString();
        if (!certFile.isEmpty() || !keyFile.isEmpty()) {
            Identity own = fromPem(readSmall(certFile), readSmall(keyFile));
            if (!own.isNull() && matches(own) && own.certificate.expiryDate() > now) {
                TAVORA_LOG("share certificate from %s", qPrintable(certFile));
                return own;
            }
            TAVORA_LOG("share certificate %s or key %s unusable; using the receiver's own",
                       qPrintable(certFile), qPrintable(keyFile));
        }
    }
    const QStringList names = currentNames();
    const QByteArray keyPem = readSmall(keyPath());
    Identity id = fromPem(readSmall(certificatePath()), keyPem);
    const bool ours = !id.isNull() && matches(id);
    if (ours && !needsRenewal(id.certificate, names, now)) return id;
    // Renewed for the same key, so the public key a visitor checked (its SPKI pin) stays,
    // and with the names it had: an address that comes back needs no renewal again.
    QStringList wanted = names;
    if (ours)
        for (const QString& n : certificateNames(id.certificate))
            if (!wanted.contains(n) && wanted.size() < kMaxNames) wanted << n;
    id = createIdentity(wanted, now, keyPem);
    if (id.isNull()) {
        TAVORA_LOG("share certificate could not be made");
        return id;
    }
    QDir().mkpath(dataFolder());
    if (!store0600(keyPath(), id.key.toPem()) ||
        !store0600(certificatePath(), id.certificate.toPem()))
        TAVORA_LOG("share certificate could not be stored in %s", qPrintable(dataFolder()));
    else
        TAVORA_LOG("share certificate made for %s, public key SHA-256 %s",
                   qPrintable(wanted.join(QLatin1Char(' '))),
                   qPrintable(publicKeyFingerprint(id.certificate)));
    return id;
}

}  // namespace share
