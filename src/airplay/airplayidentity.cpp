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

bool usable(const QByteArray& pem) {
    rsakey_t* key = rsakey_init_pem(pem.constData());
    bool ok = key && rsakey_get_length(key) == 256;
    rsakey_destroy(key);
    return ok;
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
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        QByteArray pem = existing.readAll();
        if (usable(pem)) return pem;
        TAVORA_LOG("AirPlay key in %s is not usable, making a new one\n",
                   qPrintable(QDir::toNativeSeparators(path)));
    }
    QByteArray pem = generatePem();
    if (pem.isEmpty()) {
        TAVORA_LOG("AirPlay key generation failed\n");
        return {};
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The temporary file is restricted before the key is written into it.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(pem) != pem.size() || !file.commit()) {
        // Still usable for this run; the next start makes another one.
        TAVORA_LOG("AirPlay key could not be stored in %s\n", qPrintable(path));
    }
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
