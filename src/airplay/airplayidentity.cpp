#include "airplay/airplayidentity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <memory>

#include "airplay/lib/rsakey.h"
#include "app/config.h"

namespace {
std::unique_ptr<QSettings> store() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("TavoraServer"),
                                       QStringLiteral("TavoraServer"));
}

// Never asks for a pass phrase: an encrypted key file counts as broken.
int noPassword(char*, int, int, void*) { return -1; }

// The key of a PEM text (PKCS#1 or PKCS#8) as the PKCS#1 PEM the library reads, when it
// is a consistent 2048-bit RSA private key; empty otherwise.
QByteArray checkedPem(const QByteArray& text) {
    BIO* in = BIO_new_mem_buf(text.constData(), int(text.size()));
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, noPassword, nullptr) : nullptr;
    BIO_free(in);
    QByteArray pem;
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    if (ctx && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) == 2048 &&
        EVP_PKEY_private_check(ctx) == 1 && EVP_PKEY_pairwise_check(ctx) == 1) {
        BIO* out = BIO_new(BIO_s_mem());
        if (out && PEM_write_bio_PrivateKey_traditional(out, key, nullptr, nullptr, 0, nullptr,
                                                        nullptr) == 1) {
            char* data = nullptr;
            long len = BIO_get_mem_data(out, &data);
            pem = QByteArray(data, qsizetype(len));
        }
        BIO_free(out);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    // The library's own reader must take it too.
    rsakey_t* rsakey = pem.isEmpty() ? nullptr : rsakey_init_pem(pem.constData());
    if (!rsakey || rsakey_get_length(rsakey) != 256) pem.clear();
    rsakey_destroy(rsakey);
    return pem;
}

QByteArray generatePem() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) return {};
    QByteArray pem;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio && PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr,
                                                    nullptr) == 1) {
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, qsizetype(len));
    }
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}
}  // namespace

namespace airplay {
QString keyFilePath() {
    QString settingsFile = store()->fileName();
    return QFileInfo(settingsFile).absolutePath() + QStringLiteral("/airplay_key.pem");
}

QByteArray loadOrCreateKey() {
    const QString path = keyFilePath();
    const QString shown = QDir::toNativeSeparators(path);
    QFile existing(path);
    bool broken = false;
    if (existing.exists()) {
        // A key file is a few KiB; anything much larger is not one.
        QByteArray text;
        if (existing.open(QIODevice::ReadOnly) && existing.size() < 64 * 1024)
            text = existing.readAll();
        existing.close();
        QByteArray pem = checkedPem(text);
        if (!pem.isEmpty()) {
            TAVORA_LOG("AirPlay key loaded from %s", qPrintable(shown));
            return pem;
        }
        broken = true;
        // Kept for the operator to look at; the next broken one replaces it.
        const QString aside = path + QStringLiteral(".broken");
        QFile::remove(aside);
        QFile::rename(path, aside);
    }
    QByteArray pem = generatePem();
    if (pem.isEmpty()) {
        TAVORA_LOG("AirPlay key generation failed");
        return {};
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The temporary file is restricted before the key is written into it.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(pem) != pem.size() || !file.commit()) {
        // Still usable for this run; the next start makes another one.
        TAVORA_LOG("AirPlay key could not be stored in %s", qPrintable(shown));
    }
    if (broken)
        TAVORA_LOG(
            "AirPlay key in %s is not a valid 2048-bit RSA private key; it was moved to "
            "%s.broken and a new key generated",
            qPrintable(shown), qPrintable(shown));
    else
        TAVORA_LOG("AirPlay key generated in %s", qPrintable(shown));
    return pem;
}

QByteArray defaultHardwareAddress() {
    // A locally administered address, so it cannot clash with a real adapter.
    return QByteArray("\x02\x54\x41\x56\x4f\x52", 6);
}

QByteArray hardwareAddress() {
    QString text = store()->value(QStringLiteral("airplay/hardware_address")).toString();
    text.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    if (text.size() != 12 || bytes.size() != 6 ||
        bytes.toHex().toLower() != text.toLower().toLatin1())
        return defaultHardwareAddress();
    return bytes;
}
}  // namespace airplay
