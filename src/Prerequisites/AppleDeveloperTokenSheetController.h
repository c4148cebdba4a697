#pragma once

#include "Prerequisites/AppleDeveloperCredentials.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace sorvi {

class TokenVerificationTask;

// The state and actions of the credential sheet. Keyring and file work runs
// off the GUI thread and the catalogue check is asynchronous, so the sheet
// stays responsive; a late answer of a replaced or cancelled check is
// dropped.
class AppleDeveloperTokenSheetController : public QObject
{
    Q_OBJECT

public:
    explicit AppleDeveloperTokenSheetController(QObject* parent = nullptr);
    ~AppleDeveloperTokenSheetController() override;

    AppleDeveloperTokenSource source() const { return m_source; }
    QString teamID() const { return m_teamID; }
    QString keyID() const { return m_keyID; }
    QString privateKeyPEM() const { return m_privateKeyPEM; }
    QString privateKeyFileName() const { return m_privateKeyFileName; }
    QString pastedToken() const { return m_pastedToken; }
    bool verifying() const { return m_verifying; }
    QString message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }
    bool hasSaved() const { return m_hasSaved; }
    // The line beside the key file button.
    QString privateKeyStatus() const;

    void setSource(AppleDeveloperTokenSource source);
    void setTeamID(const QString& text);
    void setKeyID(const QString& text);
    void setPastedToken(const QString& text);

    // Fills the form from the keyring when a credential is configured.
    void loadStored();
    // Reads a chosen key file; an unreadable file changes nothing.
    void applyKeyFile(const QString& path);
    void verifyAndSave();
    void cancelVerification();
    void remove();
    // The sheet closes: the check stops and the form, secrets included, is
    // emptied.
    void closed();

signals:
    void changed();
    void dismissRequested();
    void removed();

private:
    void setMessage(const QString& text, bool isError);
    void save(const AppleDeveloperCredentials& credentials, const std::optional<QString>& unverifiedReason);

    AppleDeveloperTokenSource m_source = AppleDeveloperTokenSource::signingKey;
    QString m_teamID;
    QString m_keyID;
    QString m_privateKeyPEM;
    QString m_privateKeyFileName;
    QString m_pastedToken;
    bool m_verifying = false;
    QString m_message;
    bool m_messageIsError = false;
    bool m_hasSaved = false;
    QPointer<TokenVerificationTask> m_verificationTask;
    std::optional<QUuid> m_verificationID;
};

// The one-line status of the settings row, recomputed off the GUI thread.
class AppleDeveloperTokenSettingsSummary : public QObject
{
    Q_OBJECT

public:
    explicit AppleDeveloperTokenSettingsSummary(QObject* parent = nullptr);
    bool configured() const;
    QString summary() const { return m_summary; }
    void refreshSummary();
    // Blocking: the keyring is read. The text for now.
    static QString computeSummary();

signals:
    void summaryChanged(const QString& summary);
    void configuredChanged(bool configured);

private:
    QString m_summary;
    int m_generation = 0;
};

} // namespace sorvi
