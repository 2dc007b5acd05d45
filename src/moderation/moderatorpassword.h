#pragma once
// The moderator's own password, kept only as a salted PBKDF2-HMAC-SHA256 digest:
// "pbkdf2-sha256$<iterations>$<salt, base64>$<digest, base64>". A plain value an
// administrator wrote into the settings file is sealed into that form at start-up.
#include <QString>

namespace moderation {

constexpr int kPasswordIterations = 200000;

// A new digest string of `password` with a fresh random salt; empty when OpenSSL fails.
QString sealPassword(const QString& password);
// Whether `stored` is a digest string (as opposed to a plain value).
bool isSealed(const QString& stored);
// Whether `given` is the password `stored` (a digest string, or a plain value from a
// read-only preset), compared in constant time.
bool passwordMatches(const QString& stored, const QString& given);

// The stored value of the setting (a digest string, a plain value or empty).
QString moderatorPasswordStored();
bool moderatorPasswordSet();
// Stores the digest of `password`; an empty one removes the moderator password.
void setModeratorPassword(const QString& password);
// Start-up: a plain value in the user's settings file becomes its digest.
void sealStoredModeratorPassword();

}  // namespace moderation
