#include "Services/Updates/UpdateSignature.h"

#include "platform/Crypto.h"

#include <memory>

namespace sorvi {
namespace {

constexpr qsizetype KeyBytes = 32;
constexpr qsizetype SignatureBytes = 64;

std::optional<QByteArray> strictBase64(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

std::optional<QByteArray> decodeUpdatePublicKey(const QString& base64)
{
    const auto key = strictBase64(base64);
    if (!key || key->size() != KeyBytes)
        return std::nullopt;
    return key;
}

bool verifyUpdateSignature(const QByteArray& publicKey, const QString& signatureBase64, const QByteArray& data)
{
    const auto signature = strictBase64(signatureBase64);
    if (publicKey.size() != KeyBytes || !signature || signature->size() != SignatureBytes)
        return false;
    const platform::CryptoFunctions* c = platform::crypto();
    if (!c)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(c->EVP_PKEY_free)> key(
        c->EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
            reinterpret_cast<const unsigned char*>(publicKey.constData()), size_t(publicKey.size())),
        c->EVP_PKEY_free);
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(c->EVP_MD_CTX_free)> context(c->EVP_MD_CTX_new(), c->EVP_MD_CTX_free);
    if (!context || c->EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return c->EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
               size_t(signature->size()), reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
        == 1;
}

} // namespace sorvi
