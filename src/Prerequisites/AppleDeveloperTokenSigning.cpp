/*
 * Makes ES256 tokens and reads the claims of existing ones, using an OpenSSL-style library reached
 * through a table of loaded functions. launchToken chooses the path: a pasted token goes through
 * parseClaims and is handed back as text if it lives long enough, while a stored key goes to sign.
 * There the base64url header and claims are joined by a dot, and signRawP256 signs exactly that
 * text. readP256PrivateKey must succeed before signRawP256 runs, because it is the step that finds
 * out whether the library is there and whether the key fits the fixed 64-byte signature.
 */
#include "Prerequisites/AppleDeveloperTokenSigning.h"

#include "Prerequisites/AppleDeveloperCredentials.h"
#include "platform/Crypto.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace sorvi::AppleDeveloperToken {
namespace {

// Frees through the loaded library's own functions.
template <typename T, auto platform::CryptoFunctions::*Free> struct Deleter
{
    // unique_ptr calls this only for a non-null pointer. Such a pointer came from the library, so
    // the function table exists by then.
    void operator()(T* p) const { (platform::crypto()->*Free)(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, &platform::CryptoFunctions::BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, &platform::CryptoFunctions::EVP_PKEY_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, &platform::CryptoFunctions::EVP_MD_CTX_free>>;
using SignaturePtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, &platform::CryptoFunctions::ECDSA_SIG_free>>;

// Never prompt for a pass phrase: an encrypted key is simply not readable.
int refusePassphrase(char*, int, int, void*) { return -1; }

// Null stands for every way a key can be unusable: empty text, no library, an encrypted or
// malformed PEM, a key that is not elliptic-curve, or another curve. sign reports them all as
// invalidPrivateKey.
KeyPtr readP256PrivateKey(const QString& pem)
{
    const QByteArray bytes = pem.toUtf8();
    const platform::CryptoFunctions* c = platform::crypto();
    if (bytes.isEmpty() || !c)
        return nullptr;
    BioPtr bio(c->BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
    if (!bio)
        return nullptr;
    KeyPtr key(c->PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    // A failed read leaves entries in the thread's error queue. Left there, they would be picked
    // up by the failure report in signRawP256, which takes the oldest entry first.
    c->ERR_clear_error();
    if (!key || c->EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC)
        return nullptr;
    char group[64] = {};
    size_t length = 0;
    if (c->EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1)
        return nullptr;
    const QByteArray name(group, static_cast<qsizetype>(length));
    // These are three names for one curve. Another curve has to stop here, since ES256 is defined
    // for P-256 and signRawP256 writes r and s into 32 bytes each.
    if (name != "prime256v1" && name != "P-256" && name != "secp256r1")
        return nullptr;
    return key;
}

// The key was read through the library, so it is loaded.
QByteArray signRawP256(EVP_PKEY* key, const QByteArray& message)
{
    const platform::CryptoFunctions* c = platform::crypto();
    const auto failure = [c] {
        // Must run right after the failed call, while its entry is still queued. An empty queue
        // gives code 0 and the text stays "unknown error".
        const unsigned long code = c->ERR_get_error();
        char text[256] = "unknown error";
        if (code)
            c->ERR_error_string_n(code, text, sizeof text);
        c->ERR_clear_error();
        return AppleDeveloperTokenError::other(QStringLiteral("Signing failed: %1").arg(QString::fromLatin1(text)));
    };
    DigestContextPtr context(c->EVP_MD_CTX_new());
    if (!context || c->EVP_DigestSignInit(context.get(), nullptr, c->EVP_sha256(), nullptr, key) != 1)
        throw failure();
    const auto* data = reinterpret_cast<const unsigned char*>(message.constData());
    size_t length = 0;
    // With a null buffer this only asks for the largest possible signature size. The second call
    // writes the signature and lowers length to the real size, which is why the parser is given
    // length and not der.size().
    if (c->EVP_DigestSign(context.get(), nullptr, &length, data, static_cast<size_t>(message.size())) != 1)
        throw failure();
    QByteArray der(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (c->EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length, data,
            static_cast<size_t>(message.size()))
        != 1)
        throw failure();
    // d2i_ECDSA_SIG moves the pointer it is given past what it has read, so it gets a copy of its
    // own.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    SignaturePtr signature(c->d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
    if (!signature)
        throw failure();
    // JSON Web Signature wants r and s as two 32-byte big-endian numbers.
    QByteArray raw(64, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // DER drops leading zeros, so the numbers must be padded back: an r that fits in 31 bytes is
    // written as 00 followed by those 31. A number that does not fit returns -1 and ends in
    // failure. The r and s pointers still belong to signature.
    if (c->BN_bn2binpad(c->ECDSA_SIG_get0_r(signature.get()), out, 32) != 32
        || c->BN_bn2binpad(c->ECDSA_SIG_get0_s(signature.get()), out + 32, 32) != 32)
        throw failure();
    return raw;
}

QString trimmedLines(const QString& text) { return text.trimmed(); }

} // namespace

bool isValidIdentifier(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9]{10}$"));
    return pattern.match(text).hasMatch();
}

QByteArray base64URLEncode(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString sign(const QString& teamID, const QString& keyID, const QString& privateKeyPEM, double lifetimeSeconds,
    const QDateTime& now)
{
    if (!isValidIdentifier(teamID) || !isValidIdentifier(keyID))
        throw AppleDeveloperTokenError::of(AppleDeveloperTokenError::Kind::invalidIdentifier);
    const KeyPtr key = readP256PrivateKey(privateKeyPEM);
    if (!key)
        throw AppleDeveloperTokenError::of(AppleDeveloperTokenError::Kind::invalidPrivateKey);

    // JWT times are whole seconds, so the milliseconds are cut off: 1700000000999 becomes
    // 1700000000.
    const qint64 issuedAt = now.toMSecsSinceEpoch() / 1000;
    // Only the upper end is capped: 20000000 becomes 15777000, while 604800 passes unchanged.
    const auto lifetime = static_cast<qint64>(std::min(lifetimeSeconds, double(MaximumLifetimeSeconds)));
    const qint64 expiresAt = issuedAt + lifetime;

    // The identifiers matched the pattern, so nothing needs JSON escaping.
    const QByteArray header = QStringLiteral("{\"alg\":\"ES256\",\"kid\":\"%1\"}").arg(keyID).toUtf8();
    const QByteArray claims
        = QStringLiteral("{\"iss\":\"%1\",\"iat\":%2,\"exp\":%3}").arg(teamID).arg(issuedAt).arg(expiresAt).toUtf8();
    // The signature covers these encoded characters, not the JSON, so the same bytes must go into
    // the returned token.
    const QByteArray signingInput = base64URLEncode(header) + '.' + base64URLEncode(claims);
    return QString::fromLatin1(signingInput + '.' + base64URLEncode(signRawP256(key.get(), signingInput)));
}

std::optional<QJsonObject> decodeSegment(const QString& segment)
{
    QString text = segment;
    // Turns the URL alphabet back into the standard one and restores the padding that
    // base64URLEncode leaves off: a segment of 22 characters gets two '=' to reach 24.
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.size() % 4 != 0)
        text.append(QLatin1Char('='));
    // Without the abort flag Qt skips characters it does not know and would decode damaged text
    // into something else.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    // Malformed JSON gives a null document, so this one test turns away both broken text and
    // arrays.
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<AppleDeveloperTokenClaims> parseClaims(const QString& token)
{
    // Counted before trimming, so surrounding white space uses up part of the limit.
    if (token.toUtf8().size() > MaximumTokenBytes)
        return std::nullopt;
    const QStringList pieces = trimmedLines(token).split(QLatin1Char('.'));
    if (pieces.size() != 3)
        return std::nullopt;
    static const QRegularExpression segmentPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    for (const QString& piece : pieces) {
        // The '+' also refuses an empty piece, so a token with nothing between two dots fails
        // here.
        if (!segmentPattern.match(piece).hasMatch())
            return std::nullopt;
    }
    const auto header = decodeSegment(pieces[0]);
    const auto claims = decodeSegment(pieces[1]);
    if (!header || !claims)
        return std::nullopt;
    const QJsonValue alg = header->value(QLatin1String("alg"));
    const QJsonValue kid = header->value(QLatin1String("kid"));
    const QJsonValue iss = claims->value(QLatin1String("iss"));
    const QJsonValue exp = claims->value(QLatin1String("exp"));
    // A missing key gives an undefined value, which is neither string nor number, so absent and
    // wrongly typed fields fail alike in these four checks.
    if (!alg.isString() || alg.toString() != QLatin1String("ES256"))
        return std::nullopt;
    if (!kid.isString() || !isValidIdentifier(kid.toString()))
        return std::nullopt;
    if (!iss.isString() || !isValidIdentifier(iss.toString()))
        return std::nullopt;
    if (!exp.isDouble())
        return std::nullopt;
    AppleDeveloperTokenClaims result;
    result.keyID = kid.toString();
    result.teamID = iss.toString();
    // A pasted token's time can be any number: held to a range of dates
    // (about 270,000 years either way) before it becomes milliseconds.
    constexpr double LimitMs = 8.64e15;
    const double milliseconds = std::clamp(exp.toDouble() * 1000.0, -LimitMs, LimitMs);
    result.expiresAt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), Qt::UTC);
    return result;
}

std::optional<QString> launchToken(const QDateTime& now)
{
    if (!isConfigured())
        return std::nullopt;
    const AppleDeveloperCredentials credentials = loadCredentials();
    if (credentials.source == AppleDeveloperTokenSource::pastedToken) {
        const QString token = credentials.pastedToken.trimmed();
        const auto claims = parseClaims(token);
        if (!claims)
            throw AppleDeveloperTokenError::of(AppleDeveloperTokenError::Kind::invalidToken);
        // The comparison is strict: with a margin of 60 seconds, a token that ends exactly 60
        // seconds from now counts as expired, and one that ends in 61 is returned.
        if (claims->expiresAt > now.addSecs(PastedTokenMarginSeconds))
            return token;
        throw AppleDeveloperTokenError::of(AppleDeveloperTokenError::Kind::expired);
    }
    // A new token is signed on each call; nothing is kept between calls.
    return sign(credentials.teamID, credentials.keyID, credentials.privateKeyPEM, DefaultLifetimeSeconds, now);
}

} // namespace sorvi::AppleDeveloperToken
