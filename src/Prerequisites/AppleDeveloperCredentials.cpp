/*
 * Keeps the developer credential as a compact JSON record in the platform's secret store, with a
 * plain flag in the user defaults that tells whether one was saved. Saving encodes the record and
 * writes it; loading reads and decodes it strictly, and failures come out as
 * AppleDeveloperTokenError. The flag changes only after the store has accepted a save or removal,
 * and the same step withdraws the user's approval to launch without the token. That approval is
 * process-wide state behind a mutex.
 */
#include "Prerequisites/AppleDeveloperCredentials.h"

#include "Common/Localization.h"
#include "Common/StrictJson.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace sorvi {
namespace {

QString service() { return QString::fromLatin1(AppleDeveloperToken::KeychainService); }
QString account() { return QString::fromLatin1(AppleDeveloperToken::KeychainAccount); }

// The record's one field list: JSON key and member, in stored order.
template <typename Visit> void forEachField(AppleDeveloperCredentials& c, Visit visit)
{
    // Encoding and decoding both walk this list, and decoding requires each key in it. A field
    // added here is therefore written and read at once, but records stored before it no longer
    // load.
    visit("teamID", c.teamID);
    visit("keyID", c.keyID);
    visit("privateKeyPEM", c.privateKeyPEM);
    visit("pastedToken", c.pastedToken);
}

void markConfigured(bool configured)
{
    // This flag is what isConfigured() reads, so callers can ask without opening the secret store.
    platform::UserDefaults::standard().set(QString::fromLatin1(AppleDeveloperToken::ConfiguredKey), configured);
    // A new or removed credential that fails must ask the user again.
    OfficialFallbackApproval::shared().setApproved(false);
}

} // namespace

// These strings are part of the stored record. Changing one makes records saved with the old text
// fail in decodeCredentials.
QString rawValue(AppleDeveloperTokenSource source)
{
    return source == AppleDeveloperTokenSource::pastedToken ? QStringLiteral("pastedToken")
                                                            : QStringLiteral("signingKey");
}

std::optional<AppleDeveloperTokenSource> appleDeveloperTokenSourceFromRawValue(const QString& raw)
{
    // The match is exact, case included: "SigningKey" gives nullopt, which decodeCredentials
    // reports as an unknown source.
    if (raw == QLatin1String("signingKey"))
        return AppleDeveloperTokenSource::signingKey;
    if (raw == QLatin1String("pastedToken"))
        return AppleDeveloperTokenSource::pastedToken;
    return std::nullopt;
}

AppleDeveloperTokenError::AppleDeveloperTokenError(Kind kind, qint32 status, QString text)
    : m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
{ }

AppleDeveloperTokenError AppleDeveloperTokenError::keychain(qint32 status) { return {Kind::keychain, status, {}}; }
AppleDeveloperTokenError AppleDeveloperTokenError::of(Kind kind) { return {kind, 0, {}}; }
AppleDeveloperTokenError AppleDeveloperTokenError::other(QString description)
{
    return {Kind::other, 0, std::move(description)};
}

QString AppleDeveloperTokenError::localizedDescription() const
{
    // Only the kind "other" uses m_text, reached through the break; the other kinds take their
    // wording from the localized strings, and keychain adds its status number.
    switch (m_kind) {
    case Kind::keychain:
        return localizedString(QStringLiteral("apple_token_error_keychain")).arg(m_status);
    case Kind::invalidIdentifier:
        return localizedString(QStringLiteral("apple_token_error_identifier"));
    case Kind::invalidPrivateKey:
        return localizedString(QStringLiteral("apple_token_error_private_key"));
    case Kind::invalidToken:
        return localizedString(QStringLiteral("apple_token_error_token"));
    case Kind::expired:
        return localizedString(QStringLiteral("apple_token_error_expired"));
    case Kind::rejectedByApple:
        return localizedString(QStringLiteral("apple_token_error_rejected"));
    case Kind::other:
        break;
    }
    return m_text;
}

const char* AppleDeveloperTokenError::what() const noexcept
{
    // The returned pointer needs storage that outlives the call, so the bytes are kept in the
    // mutable member. It stays valid until the next what() on this object or its end.
    m_what = localizedDescription().toUtf8();
    return m_what.constData();
}

OfficialFallbackApproval& OfficialFallbackApproval::shared()
{
    // Initialization of a function-local static is thread-safe, so a worker thread may be the
    // first to ask.
    static OfficialFallbackApproval instance;
    return instance;
}

bool OfficialFallbackApproval::approved() const
{
    QMutexLocker locker(&m_lock);
    return m_approved;
}

void OfficialFallbackApproval::setApproved(bool approved)
{
    QMutexLocker locker(&m_lock);
    m_approved = approved;
}

namespace AppleDeveloperToken {

QByteArray encodeCredentials(const AppleDeveloperCredentials& credentials)
{
    QJsonObject object{{QStringLiteral("source"), rawValue(credentials.source)}};
    // The visitor takes non-const references so that decoding can assign through them; encoding
    // therefore works on a copy. Fields of the unused form are stored as empty strings, not left
    // out, because decoding requires them.
    AppleDeveloperCredentials copy = credentials;
    forEachField(copy, [&](const char* key, QString& value) { object.insert(QLatin1String(key), value); });
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

AppleDeveloperCredentials decodeCredentials(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // This catches broken JSON as well as valid JSON of another type, such as an array.
    if (!document.isObject())
        throw AppleDeveloperTokenError::other(
            QStringLiteral("The stored credential is not a JSON object: %1").arg(parseError.errorString()));
    StrictJsonReader reader(document.object());
    AppleDeveloperCredentials credentials;
    const QString sourceText = reader.requiredString(QStringLiteral("source"));
    forEachField(
        credentials, [&](const char* key, QString& value) { value = reader.requiredString(QLatin1String(key)); });
    // The reader is checked once after all the members were requested, and nothing read is
    // returned before that.
    if (!reader.ok())
        throw AppleDeveloperTokenError::other(reader.error()->message());
    const auto source = appleDeveloperTokenSourceFromRawValue(sourceText);
    if (!source)
        throw AppleDeveloperTokenError::other(QStringLiteral("source: unknown credential source"));
    credentials.source = *source;
    return credentials;
}

AppleDeveloperCredentials loadCredentials()
{
    const platform::SecretReadResult result = platform::secretStore().read(service(), account());
    // A missing item is an error here too, reported with its own status.
    if (result.status != platform::SecretStatus::Success)
        throw AppleDeveloperTokenError::keychain(result.status);
    return decodeCredentials(result.data);
}

void saveCredentials(const AppleDeveloperCredentials& credentials)
{
    const QByteArray data = encodeCredentials(credentials);
    platform::SecretStore& store = platform::secretStore();
    // Update comes first so that an existing item is replaced. On a first save it reports
    // ItemNotFound and add creates the item; any other failure skips add and is thrown.
    qint32 status = store.update(service(), account(), data);
    if (status == platform::SecretStatus::ItemNotFound)
        status = store.add(service(), account(), data);
    if (status != platform::SecretStatus::Success)
        throw AppleDeveloperTokenError::keychain(status);
    // Reached only after a successful write, so a failed save leaves the flag and the approval as
    // they were.
    markConfigured(true);
}

void deleteCredentials()
{
    const qint32 status = platform::secretStore().remove(service(), account());
    // An item that is already gone counts as removed, so a flag left set without a record can
    // still be cleared.
    if (status != platform::SecretStatus::Success && status != platform::SecretStatus::ItemNotFound)
        throw AppleDeveloperTokenError::keychain(status);
    markConfigured(false);
}

bool isConfigured() { return platform::UserDefaults::standard().boolValue(QString::fromLatin1(ConfiguredKey)); }

} // namespace AppleDeveloperToken
} // namespace sorvi
