/*
 * Runs the credential sheet and the status line of its settings row. Input is checked locally
 * first, then a token is verified asynchronously, and only a result other than a rejection leads
 * to a save. Slow work is split in two: one function that touches no members does the blocking
 * part, and a second one takes its result and updates the object. An ID per verification and a
 * counter per summary refresh let late results be recognized and dropped. Views follow the sheet
 * through one general change signal.
 */
#include "Prerequisites/AppleDeveloperTokenSheetController.h"

#include "Common/Localization.h"
#include "Prerequisites/AppleDeveloperTokenSigning.h"
#include "Prerequisites/AppleDeveloperTokenVerification.h"
#include "Prerequisites/OffGuiThread.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace sorvi {
namespace {

struct Outcome
{
    std::optional<AppleDeveloperTokenError> error;
    std::optional<AppleDeveloperCredentials> credentials;
};

QString errorText(const std::exception& error)
{
    // Credential errors give their localized text directly; other exceptions only have what(),
    // read as UTF-8.
    if (const auto* tokenError = dynamic_cast<const AppleDeveloperTokenError*>(&error))
        return tokenError->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace

AppleDeveloperTokenSheetController::AppleDeveloperTokenSheetController(QObject* parent)
    : QObject(parent)
{ }

AppleDeveloperTokenSheetController::~AppleDeveloperTokenSheetController() { cancelVerification(); }

QString AppleDeveloperTokenSheetController::privateKeyStatus() const
{
    // A file name means that a key file was read in this sheet. Key text without a name came from
    // the stored credential, so it shows as saved.
    if (!m_privateKeyFileName.isEmpty())
        return m_privateKeyFileName;
    return localizedString(
        m_privateKeyPEM.isEmpty() ? QStringLiteral("apple_token_p8_none") : QStringLiteral("apple_token_p8_saved"));
}

void AppleDeveloperTokenSheetController::setSource(AppleDeveloperTokenSource source)
{
    // The fields of the other form are kept, so switching back loses nothing; verifyAndSave copies
    // only those of the chosen source. Like the other setters it emits even for an equal value, so
    // a slot of changed() must not call it unconditionally.
    m_source = source;
    emit changed();
}

void AppleDeveloperTokenSheetController::setTeamID(const QString& text)
{
    m_teamID = text;
    emit changed();
}

void AppleDeveloperTokenSheetController::setKeyID(const QString& text)
{
    m_keyID = text;
    emit changed();
}

void AppleDeveloperTokenSheetController::setPastedToken(const QString& text)
{
    m_pastedToken = text;
    emit changed();
}

void AppleDeveloperTokenSheetController::setMessage(const QString& text, bool isError)
{
    // The one signal also publishes state set just before the call, such as m_verifying.
    m_message = text;
    m_messageIsError = isError;
    emit changed();
}

void AppleDeveloperTokenSheetController::loadStored()
{
    // The flag is checked first, so the keyring is not touched when nothing was saved.
    if (!AppleDeveloperToken::isConfigured())
        return;
    runOffGuiThread<std::optional<AppleDeveloperCredentials>>(
        this,
        []() -> std::optional<AppleDeveloperCredentials> {
            try {
                return AppleDeveloperToken::loadCredentials();
            } catch (const std::exception&) {
                return std::nullopt; // the form simply stays empty
            }
        },
        [this](std::optional<AppleDeveloperCredentials> credentials) {
            if (!credentials)
                return;
            m_hasSaved = true;
            m_source = credentials->source;
            m_teamID = credentials->teamID;
            m_keyID = credentials->keyID;
            m_privateKeyPEM = credentials->privateKeyPEM;
            m_pastedToken = credentials->pastedToken;
            emit changed();
        });
}

void AppleDeveloperTokenSheetController::applyKeyFile(const QString& path)
{
    if (path.isEmpty())
        return;
    runOffGuiThread<std::optional<QString>>(
        this,
        [path]() -> std::optional<QString> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            const QByteArray bytes = file.readAll();
            const QString text = QString::fromUtf8(bytes);
            // Invalid bytes decode to the replacement character, so they do not survive the way
            // back: a lone byte FF returns as the three bytes EF BF BD and the comparison fails.
            if (text.toUtf8() != bytes)
                return std::nullopt; // not UTF-8 text
            return text;
        },
        [this, path](std::optional<QString> text) {
            if (!text)
                return;
            m_privateKeyPEM = *text;
            m_privateKeyFileName = QFileInfo(path).fileName();
            // An ID already in the form wins over the file name. Otherwise ten capitals or digits
            // right before a final ".p8" are taken: "AuthKey_ABC123DEFG.p8" gives "ABC123DEFG",
            // while "key.p8" leaves the field empty.
            if (m_keyID.isEmpty()) {
                static const QRegularExpression keyInName(QStringLiteral("[A-Z0-9]{10}(?=\\.p8$)"));
                const QRegularExpressionMatch match = keyInName.match(m_privateKeyFileName);
                if (match.hasMatch())
                    m_keyID = match.captured();
            }
            emit changed();
        });
}

void AppleDeveloperTokenSheetController::cancelVerification()
{
    // The ID goes first, so that a finished signal sent while the task is being cancelled no
    // longer matches and is ignored.
    m_verificationID.reset();
    if (m_verificationTask)
        m_verificationTask->cancel();
    m_verificationTask.clear();
    // The signal is sent only if a check was running, so calling this when idle is silent.
    if (m_verifying) {
        m_verifying = false;
        emit changed();
    }
}

void AppleDeveloperTokenSheetController::verifyAndSave()
{
    cancelVerification();
    // The callback below captures this ID and compares it with the member, which tells its own run
    // from a later one.
    const QUuid id = QUuid::createUuid();
    m_verificationID = id;

    // The time is read once, so the expiry test and the signature use the same instant.
    const QDateTime now = platform::clock().now();
    AppleDeveloperCredentials record;
    record.source = m_source;
    QString token;
    try {
        if (m_source == AppleDeveloperTokenSource::pastedToken) {
            record.pastedToken = m_pastedToken.trimmed();
            const auto claims = AppleDeveloperToken::parseClaims(record.pastedToken);
            if (!claims)
                throw AppleDeveloperTokenError::of(AppleDeveloperTokenError::Kind::invalidToken);
            // A token must outlast the margin, not just the present moment. One that expires
            // exactly at now plus the margin is refused; one second later passes.
            if (claims->expiresAt <= now.addSecs(AppleDeveloperToken::PastedTokenMarginSeconds))
                throw AppleDeveloperTokenError::of(AppleDeveloperTokenError::Kind::expired);
            token = record.pastedToken;
        } else {
            // The record gets the cleaned form, while the fields keep what was typed: " abcde12345
            // " is signed and saved as "ABCDE12345".
            record.teamID = m_teamID.trimmed().toUpper();
            record.keyID = m_keyID.trimmed().toUpper();
            record.privateKeyPEM = m_privateKeyPEM;
            // Signing serves as the local test of the key and yields the token to verify. That
            // token is not stored; the record keeps the key.
            token = AppleDeveloperToken::sign(
                record.teamID, record.keyID, record.privateKeyPEM, AppleDeveloperToken::DefaultLifetimeSeconds, now);
        }
    } catch (const std::exception& error) {
        // No check was started, so the ID is withdrawn before the error is shown.
        m_verificationID.reset();
        setMessage(errorText(error), true);
        return;
    }

    // Set before setMessage, whose signal then shows the busy state and the text together.
    m_verifying = true;
    setMessage(localizedString(QStringLiteral("apple_token_verifying")), false);
    m_verificationTask = TokenVerificationTask::start(token, this);
    // The connection is made after start() returns, so the task must not emit finished from within
    // start().
    connect(m_verificationTask, &TokenVerificationTask::finished, this,
        [this, id, record](const AppleDeveloperToken::VerificationResult& result) {
            // After a cancel the member is empty, and after a new run it holds another ID; in both
            // cases this answer is dropped.
            if (m_verificationID != id)
                return;
            m_verifying = false;
            m_verificationTask.clear();
            m_verificationID.reset();
            using Kind = AppleDeveloperToken::VerificationResult::Kind;
            // Only a clear rejection prevents the save. An inconclusive check still saves and
            // passes its reason on, so that the user learns the credential is unverified.
            if (result.kind == Kind::rejected) {
                setMessage(AppleDeveloperTokenError::of(AppleDeveloperTokenError::Kind::rejectedByApple)
                               .localizedDescription(),
                    true);
                return;
            }
            save(record, result.kind == Kind::inconclusive ? std::optional<QString>(result.reason) : std::nullopt);
        });
}

void AppleDeveloperTokenSheetController::save(
    const AppleDeveloperCredentials& credentials, const std::optional<QString>& unverifiedReason)
{
    // The record is captured by value, because the caller's copy may be gone when the work runs.
    runOffGuiThread<std::optional<QString>>(
        this,
        [credentials]() -> std::optional<QString> {
            try {
                AppleDeveloperToken::saveCredentials(credentials);
                return std::nullopt;
            } catch (const std::exception& error) {
                return errorText(error);
            }
        },
        [this, unverifiedReason](std::optional<QString> error) {
            // After a failure the sheet stays open with the form unchanged, so the user can try
            // again.
            if (error) {
                setMessage(*error, true);
                return;
            }
            m_hasSaved = true;
            // An unverified save leaves the sheet open so the note can be read; a verified one
            // asks for it to be dismissed.
            if (unverifiedReason) {
                setMessage(
                    localizedString(QStringLiteral("apple_token_saved_unverified")).arg(*unverifiedReason), false);
                return;
            }
            emit changed();
            emit dismissRequested();
        });
}

void AppleDeveloperTokenSheetController::remove()
{
    // A check still running would end in a save, which could bring the credential back after its
    // removal.
    cancelVerification();
    runOffGuiThread<std::optional<QString>>(
        this,
        []() -> std::optional<QString> {
            try {
                AppleDeveloperToken::deleteCredentials();
                return std::nullopt;
            } catch (const std::exception& error) {
                return errorText(error);
            }
        },
        [this](std::optional<QString> error) {
            if (error) {
                setMessage(*error, true);
                return;
            }
            emit removed();
            emit dismissRequested();
        });
}

void AppleDeveloperTokenSheetController::closed()
{
    // The check is stopped before the fields are emptied, so its answer cannot put a message into
    // the cleared form.
    cancelVerification();
    m_source = AppleDeveloperTokenSource::signingKey;
    m_teamID.clear();
    m_keyID.clear();
    m_privateKeyPEM.clear();
    m_privateKeyFileName.clear();
    m_pastedToken.clear();
    m_message.clear();
    m_messageIsError = false;
    m_hasSaved = false;
    emit changed();
}

AppleDeveloperTokenSettingsSummary::AppleDeveloperTokenSettingsSummary(QObject* parent)
    : QObject(parent)
    , m_summary(localizedString(QStringLiteral("apple_token_settings_note")))
{
    // Saving and removing a credential both write this key. The configured state is announced at
    // once, while the summary text follows when its computation is done.
    connect(
        &platform::UserDefaults::standard(), &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key != QLatin1String(AppleDeveloperToken::ConfiguredKey))
                return;
            emit configuredChanged(configured());
            refreshSummary();
        });
}

bool AppleDeveloperTokenSettingsSummary::configured() const { return AppleDeveloperToken::isConfigured(); }

QString AppleDeveloperTokenSettingsSummary::computeSummary()
{
    const QString note = localizedString(QStringLiteral("apple_token_settings_note"));
    if (!AppleDeveloperToken::isConfigured())
        return note;
    const QDateTime now = platform::clock().now();
    try {
        // The token itself is dropped; the call only shows whether a launch would get one, and the
        // exception text becomes the status.
        AppleDeveloperToken::launchToken(now);
    } catch (const std::exception& error) {
        return localizedString(QStringLiteral("apple_token_status_unusable")).arg(errorText(error));
    }
    AppleDeveloperCredentials credentials;
    try {
        credentials = AppleDeveloperToken::loadCredentials();
    } catch (const std::exception&) {
        // The credential could not be read again after the test above, so the neutral note is
        // shown.
        return note;
    }
    if (credentials.source == AppleDeveloperTokenSource::signingKey)
        return localizedString(QStringLiteral("apple_token_status_signing")).arg(credentials.keyID);
    const auto claims = AppleDeveloperToken::parseClaims(credentials.pastedToken);
    if (!claims)
        return localizedString(QStringLiteral("apple_token_error_token"));
    // The date is that of the local time zone: an expiry at 23:30 UTC shows as the next day at
    // UTC+2.
    const QString date = QLocale().toString(claims->expiresAt.toLocalTime().date(), QLocale::ShortFormat);
    return localizedString(claims->expiresAt > now ? QStringLiteral("apple_token_status_pasted")
                                                   : QStringLiteral("apple_token_status_pasted_expired"))
        .arg(date);
}

void AppleDeveloperTokenSettingsSummary::refreshSummary()
{
    // Each refresh takes the next number. If refresh 1 finishes after refresh 2 has started, its 1
    // no longer equals 2 and its text is dropped; an unchanged text sends no signal.
    const int generation = ++m_generation;
    runOffGuiThread<QString>(
        this, &AppleDeveloperTokenSettingsSummary::computeSummary, [this, generation](QString text) {
            // Only the latest refresh speaks.
            if (generation != m_generation || text == m_summary)
                return;
            m_summary = text;
            emit summaryChanged(text);
        });
}

} // namespace sorvi
