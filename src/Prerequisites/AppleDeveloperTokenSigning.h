#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace sorvi {

// What the application reads from a developer token.
struct AppleDeveloperTokenClaims
{
    QString keyID;
    QString teamID;
    QDateTime expiresAt;

    bool operator==(const AppleDeveloperTokenClaims&) const = default;
};

namespace AppleDeveloperToken {

inline constexpr qint64 DefaultLifetimeSeconds = 604800;
inline constexpr qint64 MaximumLifetimeSeconds = 15777000;
// A pasted token must still be valid this long after the moment of use.
inline constexpr qint64 PastedTokenMarginSeconds = 60;
inline constexpr int MaximumTokenBytes = 4096;

bool isValidIdentifier(const QString& text);
QByteArray base64URLEncode(const QByteArray& bytes);

// An ES256 compact token signed with the P-256 key in PEM text. Throws
// AppleDeveloperTokenError: invalidIdentifier, invalidPrivateKey, or other
// when the signing primitive fails.
QString sign(const QString& teamID, const QString& keyID, const QString& privateKeyPEM, double lifetimeSeconds,
    const QDateTime& now);

// The claims of a well-formed ES256 token; the signature is not verified.
std::optional<AppleDeveloperTokenClaims> parseClaims(const QString& token);
std::optional<QJsonObject> decodeSegment(const QString& segment);

// The token for one use, or nothing when no credential is configured.
// Throws AppleDeveloperTokenError when a configured credential cannot be
// used. Reads the secret store: not on the GUI thread.
std::optional<QString> launchToken(const QDateTime& now);

} // namespace AppleDeveloperToken
} // namespace sorvi
