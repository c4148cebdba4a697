#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <exception>
#include <optional>

namespace sorvi {

enum class AppleDeveloperTokenSource { signingKey, pastedToken };

QString rawValue(AppleDeveloperTokenSource source);
std::optional<AppleDeveloperTokenSource> appleDeveloperTokenSourceFromRawValue(const QString& raw);

// The stored credential: a signing key (team ID, key ID, PEM text) or a
// pasted token; the fields of the other form stay empty.
struct AppleDeveloperCredentials
{
    AppleDeveloperTokenSource source = AppleDeveloperTokenSource::signingKey;
    QString teamID;
    QString keyID;
    QString privateKeyPEM;
    QString pastedToken;

    bool operator==(const AppleDeveloperCredentials&) const = default;
};

// The error of every credential operation. Its description is what the user
// sees; a keychain failure carries the status.
class AppleDeveloperTokenError : public std::exception
{
public:
    enum class Kind { keychain, invalidIdentifier, invalidPrivateKey, invalidToken, expired, rejectedByApple, other };

    static AppleDeveloperTokenError keychain(qint32 status);
    static AppleDeveloperTokenError of(Kind kind);
    // Storage, decoding and signing failures that carry their own text.
    static AppleDeveloperTokenError other(QString description);

    Kind kind() const { return m_kind; }
    qint32 status() const { return m_status; }
    QString localizedDescription() const;
    const char* what() const noexcept override;

    bool operator==(const AppleDeveloperTokenError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text;
    }

private:
    AppleDeveloperTokenError(Kind kind, qint32 status, QString text);
    Kind m_kind;
    qint32 m_status = 0;
    QString m_text;
    mutable QByteArray m_what;
};

// The fallback to launching without the user's token, approved at most once
// per process and forgotten when the credential changes.
class OfficialFallbackApproval
{
public:
    static OfficialFallbackApproval& shared();
    bool approved() const;
    void setApproved(bool approved);

private:
    mutable QMutex m_lock;
    bool m_approved = false;
};

namespace AppleDeveloperToken {

inline constexpr auto ConfiguredKey = "appleDeveloperTokenConfigured";
inline constexpr auto KeychainService = "ink.talvo.sorvi.apple-developer-token";
inline constexpr auto KeychainAccount = "credentials";

QByteArray encodeCredentials(const AppleDeveloperCredentials& credentials);
// Throws AppleDeveloperTokenError (other) naming the missing or wrong member.
AppleDeveloperCredentials decodeCredentials(const QByteArray& json);

// Block on the secret store: never on the GUI thread. Throw
// AppleDeveloperTokenError.
AppleDeveloperCredentials loadCredentials();
void saveCredentials(const AppleDeveloperCredentials& credentials);
void deleteCredentials();

bool isConfigured();

} // namespace AppleDeveloperToken
} // namespace sorvi
