/*
 * Checks a detached signature against a public key that is read from its PEM file on each call.
 * Both public checks take the same path: usableKey() loads the key and refuses an empty signature,
 * then verifyBytes() chooses the scheme by the key's type, not by anything in the signature or
 * message. They differ only in where the bytes come from, a mapped file or memory.
 */
#include "updater/signaturecheck.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <QFile>
#include <memory>

namespace updater {
namespace {
// Lets unique_ptr release the OpenSSL object on each return path.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Null when the path is empty, the file cannot be opened or exceeds 65536 bytes, or it holds no
// public key of an accepted type.
Key loadKey(const QString& keyFile) {
    QFile f(keyFile);
    if (keyFile.isEmpty() || !f.open(QIODevice::ReadOnly) || f.size() > 65536) return nullptr;
    const QByteArray pem = f.readAll();
    // The BIO reads `pem` in place, so the array must outlive it. The parsed key does not depend
    // on either.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio) return nullptr;
    Key key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    // Other key types must stop here, because verifyBytes() treats whatever is not Ed25519 as RSA.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519 &&
        EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return nullptr;
    return key;
}
}  // namespace

bool publicKeyUsable(const QString& keyFile) { return loadKey(keyFile) != nullptr; }

namespace {
bool verifyBytes(EVP_PKEY* key, const uchar* data, size_t size, const QByteArray& signature) {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    EVP_PKEY_CTX* pctx = nullptr;
    const auto* sig = reinterpret_cast<const uchar*>(signature.constData());
    // Ed25519 does its own hashing: no digest may be named, and the whole message has to go in
    // with one call.
    if (EVP_PKEY_get_id(key) == EVP_PKEY_ED25519)
        return EVP_DigestVerifyInit(ctx.get(), &pctx, nullptr, nullptr, key) == 1 &&
               EVP_DigestVerify(ctx.get(), sig, size_t(signature.size()), data, size) == 1;
    // The padding is set after the init, which creates `pctx`, and before any data. `pctx` belongs
    // to `ctx` and is not freed separately. Results are compared with 1 or 0 because OpenSSL may
    // return negative values for errors, which would count as true.
    return EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) > 0 &&
           EVP_DigestVerifyUpdate(ctx.get(), data, size) == 1 &&
           EVP_DigestVerifyFinal(ctx.get(), sig, size_t(signature.size())) == 1;
}

Key usableKey(const QString& keyFile, const QByteArray& signature, QString& why) {
    Key key = loadKey(keyFile);
    if (!key)
        why = QStringLiteral("no usable public key in %1").arg(keyFile);
    else if (signature.isEmpty())
        why = QStringLiteral("empty signature");
    // An empty signature gives null even with a good key, so the callers need one test for both
    // cases.
    return signature.isEmpty() ? nullptr : std::move(key);
}
}  // namespace

bool verifySignature(const QString& file, const QByteArray& signature, const QString& keyFile,
                     QString& why) {
    Key key = usableKey(keyFile, signature, why);
    if (!key) return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read %1").arg(file);
        return false;
    }
    // Mapped, not copied: an installer may be large, and Ed25519 signs the whole message.
    const qint64 size = f.size();
    // An empty file cannot be mapped and is checked as a message of length 0; the pointer must not
    // be null, which means a failed mapping below. The mapping lasts only as long as `f`.
    const uchar* data = size > 0 ? f.map(0, size) : reinterpret_cast<const uchar*>("");
    if (!data) {
        why = QStringLiteral("cannot map %1").arg(file);
        return false;
    }
    const bool ok = verifyBytes(key.get(), data, size_t(size), signature);
    if (!ok) why = QStringLiteral("signature does not match");
    return ok;
}

bool verifySignatureOf(const QByteArray& message, const QByteArray& signature,
                       const QString& keyFile, QString& why) {
    Key key = usableKey(keyFile, signature, why);
    if (!key) return false;
    const bool ok = verifyBytes(key.get(), reinterpret_cast<const uchar*>(message.constData()),
                                size_t(message.size()), signature);
    if (!ok) why = QStringLiteral("signature does not match");
    return ok;
}

}  // namespace updater
