/*
 * Turns a moderator password into a digest string that carries its own salt and iteration count,
 * and checks a given password against the stored value. Sealing and checking share one derivation,
 * and a check reads the count from the stored string, so strings sealed under another
 * kPasswordIterations still verify. The value itself lives in the settings, where empty means that
 * no password is set and nothing matches.
 */
#include "moderation/moderatorpassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <QStringList>

#include "app/settings.h"

namespace moderation {
namespace {
const QLatin1String kScheme("pbkdf2-sha256");
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;
constexpr int kMaxIterations = 10000000;  // a hostile settings file cannot stall the thread

// An empty result means OpenSSL failed. sealPassword then returns nothing and passwordMatches
// refuses, so a failed derivation cannot pass as a match.
QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations) {
    QByteArray out(kDigestBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}
}  // namespace

QString sealPassword(const QString& password) {
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1) return {};
    const QByteArray digest = derive(password.toUtf8(), salt, kPasswordIterations);
    if (digest.isEmpty()) return {};
    // Base64 has no '$' in its alphabet, so splitting at '$' gives back exactly these four parts.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(kPasswordIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(digest.toBase64()));
}

bool isSealed(const QString& stored) { return stored.startsWith(kScheme + QLatin1Char('$')); }

bool passwordMatches(const QString& stored, const QString& given) {
    if (stored.isEmpty()) return false;
    QByteArray expected, actual;
    if (isSealed(stored)) {
        const QStringList parts = stored.split(QLatin1Char('$'));
        bool ok = false;
        const int iterations = parts.size() == 4 ? parts[1].toInt(&ok) : 0;
        // ok stays false when there are not four parts, so a damaged string is refused before any
        // derivation runs.
        if (!ok || iterations < 1 || iterations > kMaxIterations) return false;
        const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
        expected = QByteArray::fromBase64(parts[3].toLatin1());
        actual = derive(given.toUtf8(), salt, iterations);
    } else {
        // A plain value (a read-only preset): compared through a digest of equal length.
        const QByteArray salt = "plain";
        expected = derive(stored.toUtf8(), salt, 1);
        actual = derive(given.toUtf8(), salt, 1);
    }
    // The sizes must agree first, because CRYPTO_memcmp reads the same number of bytes from both
    // buffers.
    return !expected.isEmpty() && expected.size() == actual.size() &&
           CRYPTO_memcmp(expected.constData(), actual.constData(), size_t(expected.size())) == 0;
}

QString moderatorPasswordStored() { return settings::moderatorPasswordValue(); }

bool moderatorPasswordSet() { return !moderatorPasswordStored().isEmpty(); }

void setModeratorPassword(const QString& password) {
    settings::setModeratorPasswordValue(password.isEmpty() ? QString() : sealPassword(password));
}

void sealStoredModeratorPassword() {
    const QString stored = moderatorPasswordStored();
    if (stored.isEmpty() || isSealed(stored)) return;
    // When sealing fails the plain value stays stored, and passwordMatches still accepts it
    // through its plain branch.
    const QString sealed = sealPassword(stored);
    if (!sealed.isEmpty()) settings::setModeratorPasswordValue(sealed);
}

}  // namespace moderation
