#include "Prerequisites/AppleDeveloperCredentials.h"
#include "Prerequisites/AppleDeveloperTokenSigning.h"
#include "Prerequisites/PrerequisiteTestSupport.h"

#include <QJsonDocument>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <memory>

using namespace sorvi;
using namespace sorvi::test;
using Kind = AppleDeveloperTokenError::Kind;

namespace {

// A fresh EC key on the named curve, as PKCS#8 PEM text.
struct TestKey
{
    std::shared_ptr<EVP_PKEY> key;
    QString pem;
};

TestKey generateKey(const char* curve = "P-256")
{
    TestKey result;
    result.key.reset(EVP_EC_gen(curve), EVP_PKEY_free);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, result.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    result.pem = QString::fromLatin1(data, length);
    BIO_free(bio);
    return result;
}

// Checks a raw r||s ES256 signature over message with the key's public half.
bool verifiesWith(EVP_PKEY* key, const QByteArray& message, const QByteArray& raw)
{
    if (raw.size() != 64)
        return false;
    ECDSA_SIG* signature = ECDSA_SIG_new();
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    ECDSA_SIG_set0(signature, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature, &der);
    ECDSA_SIG_free(signature);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(context, der, static_cast<size_t>(derLength),
               reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()))
            == 1;
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
    return ok;
}

QByteArray fromBase64URL(const QString& segment)
{
    return QByteArray::fromBase64(segment.toLatin1(), QByteArray::Base64UrlEncoding);
}

QString segment(const QByteArray& json) { return QString::fromLatin1(AppleDeveloperToken::base64URLEncode(json)); }

QString token(const QByteArray& header, const QByteArray& claims, const QString& signature = QStringLiteral("c2ln"))
{
    return segment(header) + QLatin1Char('.') + segment(claims) + QLatin1Char('.') + signature;
}

const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);

TEST(DeveloperToken, SignedTokenVerifiesWithThePublicKeyAndCarriesExactClaims)
{
    const TestKey key = generateKey();
    const QString signedToken = AppleDeveloperToken::sign(
        QStringLiteral("TEAM123456"), QStringLiteral("KEY1234567"), key.pem, 604800, now.addMSecs(900));
    const QStringList parts = signedToken.split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(fromBase64URL(parts[0]), QByteArray(R"({"alg":"ES256","kid":"KEY1234567"})"));
    EXPECT_EQ(fromBase64URL(parts[1]), QByteArray(R"({"iss":"TEAM123456","iat":1767225600,"exp":1767830400})"));
    EXPECT_FALSE(signedToken.contains(QLatin1Char('=')) || signedToken.contains(QLatin1Char('+'))
        || signedToken.contains(QLatin1Char('/')));
    EXPECT_TRUE(
        verifiesWith(key.key.get(), (parts[0] + QLatin1Char('.') + parts[1]).toLatin1(), fromBase64URL(parts[2])));
    EXPECT_FALSE(verifiesWith(key.key.get(), (parts[0] + QStringLiteral(".x")).toLatin1(), fromBase64URL(parts[2])));
    EXPECT_FALSE(verifiesWith(
        generateKey().key.get(), (parts[0] + QLatin1Char('.') + parts[1]).toLatin1(), fromBase64URL(parts[2])));

    const auto claims = AppleDeveloperToken::parseClaims(signedToken);
    ASSERT_TRUE(claims);
    EXPECT_EQ(*claims,
        (AppleDeveloperTokenClaims{QStringLiteral("KEY1234567"), QStringLiteral("TEAM123456"), now.addSecs(604800)}));

    const QString capped
        = AppleDeveloperToken::sign(QStringLiteral("TEAM123456"), QStringLiteral("KEY1234567"), key.pem, 20000000, now);
    const QJsonObject cappedClaims = *AppleDeveloperToken::decodeSegment(capped.split(QLatin1Char('.'))[1]);
    EXPECT_EQ(
        cappedClaims.value(QLatin1String("exp")).toInteger() - cappedClaims.value(QLatin1String("iat")).toInteger(),
        15777000);
}

TEST(DeveloperToken, SigningRefusesBadIdentifiersBeforeKeysAndBadKeys)
{
    const TestKey good = generateKey();
    const TestKey otherCurve = generateKey("P-384");
    struct Case
    {
        const char* team;
        const char* key;
        QString pem;
        Kind error;
    };
    const Case cases[] = {
        {"team123456", "KEY1234567", QString(), Kind::invalidIdentifier},
        {"TEAM12345", "KEY1234567", good.pem, Kind::invalidIdentifier},
        {"TEAM123456", "KEY-234567", good.pem, Kind::invalidIdentifier},
        {" TEAM12345", "KEY1234567", good.pem, Kind::invalidIdentifier},
        {"TEAM123456", "KEY1234567", QString(), Kind::invalidPrivateKey},
        {"TEAM123456", "KEY1234567", otherCurve.pem, Kind::invalidPrivateKey},
        {"TEAM123456", "KEY1234567", QStringLiteral("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
            Kind::invalidPrivateKey},
    };
    for (const Case& c : cases) {
        try {
            AppleDeveloperToken::sign(QLatin1String(c.team), QLatin1String(c.key), c.pem, 604800, now);
            ADD_FAILURE() << c.team << " signed";
        } catch (const AppleDeveloperTokenError& error) {
            EXPECT_EQ(error.kind(), c.error) << c.team << " " << c.key;
        }
    }
}

TEST(DeveloperToken, ClaimsOfPastedTokens)
{
    const QByteArray header = R"({"alg":"ES256","kid":"KEY1234567","typ":"JWT"})";
    const QByteArray claims = R"({"iss":"TEAM123456","exp":1767225600.5,"iat":1})";
    const QString good = token(header, claims);
    struct Case
    {
        const char* name;
        QString token;
        bool parses;
    };
    const Case cases[] = {
        {"well formed", good, true},
        {"surrounded by line breaks", QStringLiteral("\n\n") + good + QStringLiteral(" \n"), true},
        {"4097 bytes", good + QString(4097 - good.size(), QLatin1Char(' ')), false},
        {"empty middle", segment(header) + QStringLiteral("..c2ln"), false},
        {"four pieces", good + QStringLiteral(".c2ln"), false},
        {"padding", good + QLatin1Char('='), false},
        {"lower-case alg", token(R"({"alg":"es256","kid":"KEY1234567"})", claims), false},
        {"other alg", token(R"({"alg":"RS256","kid":"KEY1234567"})", claims), false},
        {"lower-case kid", token(R"({"alg":"ES256","kid":"key1234567"})", claims), false},
        {"iss too short", token(header, R"({"iss":"TEAM12345","exp":1})"), false},
        {"exp as text", token(header, R"({"iss":"TEAM123456","exp":"1767225600"})"), false},
        {"claims not an object", token(header, "[1]"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppleDeveloperToken::parseClaims(c.token).has_value(), c.parses) << c.name;

    const auto parsed = AppleDeveloperToken::parseClaims(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->expiresAt, QDateTime::fromMSecsSinceEpoch(1767225600500, Qt::UTC));

    // Any number is a time: far beyond the dates a clock can show it stays
    // far in the future (or past), never wraps round.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto farFuture = AppleDeveloperToken::parseClaims(token(header, R"({"iss":"TEAM123456","exp":1e300})"));
    ASSERT_TRUE(farFuture);
    EXPECT_GT(farFuture->expiresAt, now.addYears(1000));
    const auto farPast = AppleDeveloperToken::parseClaims(token(header, R"({"iss":"TEAM123456","exp":-1e300})"));
    ASSERT_TRUE(farPast);
    EXPECT_LT(farPast->expiresAt, now.addYears(-1000));
}

class CredentialStoreTest : public ::testing::Test
{
protected:
    AppleDeveloperCredentials pasted(const QString& text) const
    {
        return {AppleDeveloperTokenSource::pastedToken, {}, {}, {}, text};
    }
    QString pastedToken(qint64 expiresInSeconds) const
    {
        return token(R"({"alg":"ES256","kid":"KEY1234567"})",
            QStringLiteral(R"({"iss":"TEAM123456","exp":%1})")
                .arg(now.toSecsSinceEpoch() + expiresInSeconds)
                .toLatin1());
    }

    PrerequisitesSandbox sandbox;
};

TEST_F(CredentialStoreTest, SaveUpdatesDeleteAndTheFlagFollow)
{
    const AppleDeveloperCredentials first{AppleDeveloperTokenSource::signingKey, QStringLiteral("TEAM123456"),
        QStringLiteral("KEY1234567"), QStringLiteral("-----BEGIN PRIVATE KEY-----\n…"), {}};
    EXPECT_FALSE(AppleDeveloperToken::isConfigured());
    OfficialFallbackApproval::shared().setApproved(true);
    AppleDeveloperToken::saveCredentials(first);
    EXPECT_TRUE(AppleDeveloperToken::isConfigured());
    EXPECT_FALSE(OfficialFallbackApproval::shared().approved());
    EXPECT_EQ(AppleDeveloperToken::loadCredentials(), first);

    const AppleDeveloperCredentials second = pasted(QStringLiteral("a.b.c"));
    AppleDeveloperToken::saveCredentials(second);
    EXPECT_EQ(AppleDeveloperToken::loadCredentials(), second);
    const auto stored = sandbox.secrets().read(
        QLatin1String(AppleDeveloperToken::KeychainService), QLatin1String(AppleDeveloperToken::KeychainAccount));
    EXPECT_EQ(QJsonDocument::fromJson(stored.data).object().keys(),
        QStringList({QStringLiteral("keyID"), QStringLiteral("pastedToken"), QStringLiteral("privateKeyPEM"),
            QStringLiteral("source"), QStringLiteral("teamID")}));

    OfficialFallbackApproval::shared().setApproved(true);
    AppleDeveloperToken::deleteCredentials();
    EXPECT_FALSE(AppleDeveloperToken::isConfigured());
    EXPECT_FALSE(OfficialFallbackApproval::shared().approved());
    AppleDeveloperToken::deleteCredentials(); // nothing there: still fine
    try {
        AppleDeveloperToken::loadCredentials();
        FAIL() << "loaded a deleted credential";
    } catch (const AppleDeveloperTokenError& error) {
        EXPECT_EQ(error.kind(), Kind::keychain);
        EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("-25300")));
    }
}

TEST_F(CredentialStoreTest, FailuresLeaveFlagAndApprovalAlone)
{
    AppleDeveloperToken::saveCredentials(pasted(QStringLiteral("a.b.c")));
    OfficialFallbackApproval::shared().setApproved(true);
    sandbox.secrets().forceStatus(platform::SecretStatus::AuthFailed);
    EXPECT_THROW(AppleDeveloperToken::deleteCredentials(), AppleDeveloperTokenError);
    EXPECT_THROW(AppleDeveloperToken::saveCredentials(pasted(QStringLiteral("x"))), AppleDeveloperTokenError);
    EXPECT_TRUE(AppleDeveloperToken::isConfigured());
    EXPECT_TRUE(OfficialFallbackApproval::shared().approved());
}

TEST_F(CredentialStoreTest, RecordsMissingAMemberDoNotDecode)
{
    const char* records[] = {
        R"({"source":"pastedToken","teamID":"","keyID":"","privateKeyPEM":""})",
        R"({"source":"somethingElse","teamID":"","keyID":"","privateKeyPEM":"","pastedToken":""})",
        R"({"source":"pastedToken","teamID":1,"keyID":"","privateKeyPEM":"","pastedToken":""})",
        "not json",
    };
    for (const char* record : records) {
        sandbox.secrets().remove(
            QLatin1String(AppleDeveloperToken::KeychainService), QLatin1String(AppleDeveloperToken::KeychainAccount));
        sandbox.secrets().add(QLatin1String(AppleDeveloperToken::KeychainService),
            QLatin1String(AppleDeveloperToken::KeychainAccount), record);
        try {
            AppleDeveloperToken::loadCredentials();
            ADD_FAILURE() << record << " decoded";
        } catch (const AppleDeveloperTokenError& error) {
            EXPECT_EQ(error.kind(), Kind::other) << record;
            EXPECT_FALSE(error.localizedDescription().isEmpty());
        }
    }
}

TEST_F(CredentialStoreTest, LaunchTokenChoosesByFlagSourceAndExpiry)
{
    AppleDeveloperToken::saveCredentials(pasted(QStringLiteral("\n") + pastedToken(61) + QStringLiteral("\n")));
    EXPECT_EQ(AppleDeveloperToken::launchToken(now), pastedToken(61)) << "handed on trimmed";

    sandbox.defaults().set(QLatin1String(AppleDeveloperToken::ConfiguredKey), false);
    const int calls = sandbox.secrets().callCount();
    EXPECT_EQ(AppleDeveloperToken::launchToken(now), std::nullopt);
    EXPECT_EQ(sandbox.secrets().callCount(), calls) << "no keyring access without the flag";

    struct Case
    {
        AppleDeveloperCredentials credentials;
        std::optional<Kind> error;
    };
    const TestKey key = generateKey();
    const Case cases[] = {
        {pasted(pastedToken(60)), Kind::expired},
        {pasted(pastedToken(-3600)), Kind::expired},
        {pasted(QStringLiteral("not-a-token")), Kind::invalidToken},
        {{AppleDeveloperTokenSource::signingKey, QStringLiteral("TEAM123456"), QStringLiteral("KEY1234567"), key.pem,
             {}},
            std::nullopt},
        {{AppleDeveloperTokenSource::signingKey, QStringLiteral("TEAM123456"), QStringLiteral("KEY1234567"),
             QStringLiteral("garbage"), {}},
            Kind::invalidPrivateKey},
    };
    for (const Case& c : cases) {
        AppleDeveloperToken::saveCredentials(c.credentials);
        try {
            const auto answer = AppleDeveloperToken::launchToken(now);
            EXPECT_FALSE(c.error) << "no error for " << c.credentials.pastedToken.toStdString();
            ASSERT_TRUE(answer);
            EXPECT_EQ(AppleDeveloperToken::parseClaims(*answer)->expiresAt, now.addSecs(604800));
        } catch (const AppleDeveloperTokenError& error) {
            EXPECT_EQ(std::optional<Kind>(error.kind()), c.error);
        }
    }
}

} // namespace
