#include "Common/Localization.h"
#include "Prerequisites/AppleDeveloperCredentials.h"
#include "Prerequisites/AppleDeveloperTokenSigning.h"
#include "Prerequisites/PrerequisiteTestSupport.h"
#include "Prerequisites/Widgets/AppleDeveloperTokenSheet.h"
#include "support/LoopbackHttpServer.h"

#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

namespace {

QString generatedKeyPEM()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const QString pem = QString::fromLatin1(data, length);
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

QString pastedToken(const QDateTime& expiry)
{
    return QString::fromLatin1(AppleDeveloperToken::base64URLEncode(R"({"alg":"ES256","kid":"KEY1234567"})") + '.'
        + AppleDeveloperToken::base64URLEncode(
            QStringLiteral(R"({"iss":"TEAM123456","exp":%1})").arg(expiry.toSecsSinceEpoch()).toLatin1())
        + ".c2ln");
}

class TokenSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sandbox.endpoints().appleMusicAPIBaseURL = server.url();
        sandbox.applyEndpoints();
        keyPath = sandbox.path(QStringLiteral("keys/AuthKey_ABCDE12345.p8"));
        QDir().mkpath(sandbox.path(QStringLiteral("keys")));
        QFile file(keyPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(generatedKeyPEM().toUtf8());
    }
    void route(int status, int delayMs = 0) { server.route(QStringLiteral("/v1/storefronts/us"), status, {}, delayMs); }
    AppleDeveloperTokenSheet* openSheet()
    {
        sheet
            = std::make_unique<AppleDeveloperTokenSheet>(nullptr, [this](QWidget*, const QString&) { return keyPath; });
        sheet->show();
        return sheet.get();
    }
    void typeSigningKey(const QString& team)
    {
        sheet->teamIDField()->setText(team);
        emit sheet->teamIDField()->textEdited(team);
        sheet->chooseKeyFile();
        ASSERT_TRUE(waitUntil([&] { return !sheet->controller().privateKeyPEM().isEmpty(); }));
    }
    bool savedKeyRecord() const
    {
        return sandbox.defaults().boolValue(QLatin1String(AppleDeveloperToken::ConfiguredKey));
    }

    mutable PrerequisitesSandbox sandbox;
    LoopbackHttpServer server;
    QString keyPath;
    std::unique_ptr<AppleDeveloperTokenSheet> sheet;
};

TEST_F(TokenSheetTest, AcceptedSigningKeyIsSavedTrimmedAndUpperCased)
{
    route(200);
    openSheet();
    typeSigningKey(QStringLiteral("  team123456 \n"));
    EXPECT_EQ(sheet->keyIDField()->text(), QStringLiteral("ABCDE12345")) << "taken from the key file's name";
    EXPECT_EQ(sheet->keyFileLabel()->text(), QStringLiteral("AuthKey_ABCDE12345.p8"));
    sheet->verifyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }, 10000)) << "an accepted check closes the sheet";
    const AppleDeveloperCredentials stored = AppleDeveloperToken::loadCredentials();
    EXPECT_EQ(stored.teamID, QStringLiteral("TEAM123456"));
    EXPECT_EQ(stored.keyID, QStringLiteral("ABCDE12345"));
    EXPECT_TRUE(savedKeyRecord());
    const auto request = server.requestsFor(QStringLiteral("/v1/storefronts/us")).first();
    const QByteArray bearer = request.headers.value("authorization").value(0);
    ASSERT_TRUE(bearer.startsWith("Bearer "));
    EXPECT_EQ(
        AppleDeveloperToken::parseClaims(QString::fromLatin1(bearer.mid(7)))->teamID, QStringLiteral("TEAM123456"));
}

TEST_F(TokenSheetTest, ATypedKeyIDIsNeverOverwrittenByTheFileName)
{
    openSheet();
    sheet->keyIDField()->setText(QStringLiteral("TYPED12345"));
    emit sheet->keyIDField()->textEdited(QStringLiteral("TYPED12345"));
    sheet->chooseKeyFile();
    ASSERT_TRUE(waitUntil([&] { return !sheet->controller().privateKeyPEM().isEmpty(); }));
    EXPECT_EQ(sheet->keyIDField()->text(), QStringLiteral("TYPED12345"));

    // A chooser that was cancelled, or a file that cannot be read, changes nothing.
    keyPath.clear();
    sheet->chooseKeyFile();
    keyPath = sandbox.path(QStringLiteral("keys/missing.p8"));
    sheet->chooseKeyFile();
    processEvents(200);
    EXPECT_EQ(sheet->keyFileLabel()->text(), QStringLiteral("AuthKey_ABCDE12345.p8"));
}

TEST_F(TokenSheetTest, OutcomesOfTheCheck)
{
    struct Case
    {
        const char* name;
        int status;
        bool saved;
        bool error;
        QString message;
        bool stillOpen;
    };
    const Case cases[] = {
        {"refused", 403, false, true, localizedString(QStringLiteral("apple_token_error_rejected")), true},
        {"unauthorised", 401, false, true, localizedString(QStringLiteral("apple_token_error_rejected")), true},
        {"server trouble", 500, true, false,
            localizedString(QStringLiteral("apple_token_saved_unverified")).arg(QStringLiteral("HTTP 500")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppleDeveloperToken::deleteCredentials();
        route(c.status);
        openSheet();
        typeSigningKey(QStringLiteral("TEAM123456"));
        sheet->verifyButton()->click();
        ASSERT_TRUE(waitUntil(
            [&] { return !sheet->controller().verifying() && sheet->messageLabel()->text() == c.message; }, 10000))
            << sheet->messageLabel()->text().toStdString();
        processEvents(200);
        EXPECT_EQ(sheet->controller().messageIsError(), c.error);
        EXPECT_EQ(savedKeyRecord(), c.saved);
        EXPECT_EQ(sheet->removeButton()->isVisibleTo(sheet.get()), c.saved);
        EXPECT_EQ(sheet->isVisible(), c.stillOpen);
    }
}

TEST_F(TokenSheetTest, OnlyTheLatestCheckSpeaks)
{
    openSheet();
    typeSigningKey(QStringLiteral("TEAM123456"));
    route(403, 1500);
    sheet->verifyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor(QStringLiteral("/v1/storefronts/us")).size() == 1; }));
    route(500);
    sheet->controller().verifyAndSave();
    const QString unverified
        = localizedString(QStringLiteral("apple_token_saved_unverified")).arg(QStringLiteral("HTTP 500"));
    ASSERT_TRUE(waitUntil([&] { return sheet->messageLabel()->text() == unverified; }, 10000));
    processEvents(2000); // the first, replaced check would have answered by now
    EXPECT_EQ(sheet->messageLabel()->text(), unverified);
    EXPECT_TRUE(savedKeyRecord());
}

TEST_F(TokenSheetTest, PastedTokensAreCheckedLocallyFirstAndClearedOnClose)
{
    openSheet();
    sheet->controller().setSource(AppleDeveloperTokenSource::pastedToken);
    sheet->pastedTokenEditor()->setPlainText(pastedToken(QDateTime::currentDateTimeUtc().addSecs(30)));
    sheet->verifyButton()->click();
    EXPECT_EQ(sheet->messageLabel()->text(), localizedString(QStringLiteral("apple_token_error_expired")));
    EXPECT_TRUE(sheet->controller().messageIsError());
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing is sent for a token that cannot work";

    sheet->pastedTokenEditor()->setPlainText(QStringLiteral("secret-looking text"));
    sheet->reject();
    EXPECT_TRUE(sheet->pastedTokenEditor()->toPlainText().isEmpty());
    EXPECT_TRUE(sheet->controller().pastedToken().isEmpty());
    EXPECT_TRUE(sheet->controller().privateKeyPEM().isEmpty());
}

TEST_F(TokenSheetTest, RowShowsTheStoredCredentialAndRemovalResetsIt)
{
    struct Case
    {
        const char* name;
        std::optional<AppleDeveloperCredentials> stored;
        QString summary;
    };
    const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
    const QDateTime nextMonth = QDateTime::currentDateTimeUtc().addDays(30);
    const QString expired = localizedString(QStringLiteral("apple_token_error_expired"));
    const Case cases[] = {
        {"nothing", std::nullopt, localizedString(QStringLiteral("apple_token_settings_note"))},
        {"expired paste",
            AppleDeveloperCredentials{AppleDeveloperTokenSource::pastedToken, {}, {}, {}, pastedToken(yesterday)},
            localizedString(QStringLiteral("apple_token_status_unusable")).arg(expired)},
        {"valid paste",
            AppleDeveloperCredentials{AppleDeveloperTokenSource::pastedToken, {}, {}, {}, pastedToken(nextMonth)},
            localizedString(QStringLiteral("apple_token_status_pasted"))
                .arg(QLocale().toString(nextMonth.toLocalTime().date(), QLocale::ShortFormat))},
        {"signing key",
            AppleDeveloperCredentials{AppleDeveloperTokenSource::signingKey, QStringLiteral("TEAM123456"),
                QStringLiteral("KEY1234567"), generatedKeyPEM(), {}},
            localizedString(QStringLiteral("apple_token_status_signing")).arg(QStringLiteral("KEY1234567"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            AppleDeveloperToken::saveCredentials(*c.stored);
        else
            AppleDeveloperToken::deleteCredentials();
        EXPECT_EQ(AppleDeveloperTokenSettingsSummary::computeSummary(), c.summary);
    }

    int removedCalls = 0;
    AppleDeveloperTokenSettingsRow row([&] { ++removedCalls; });
    row.show();
    // Every character of the row is one its font draws: no empty boxes.
    for (const QLabel* label : row.findChildren<QLabel*>()) {
        for (const char32_t character : label->text().toUcs4())
            EXPECT_TRUE(QFontMetrics(label->font()).inFontUcs4(character)) << label->text().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return row.summaryLabel()->text() == cases[3].summary; }));
    EXPECT_EQ(row.button()->text(), localizedString(QStringLiteral("apple_token_button_manage")));
    row.openSheet();
    ASSERT_TRUE(row.sheet());
    ASSERT_TRUE(waitUntil([&] { return row.sheet()->removeButton()->isVisibleTo(row.sheet()); }))
        << "the stored credential is loaded";
    row.sheet()->removeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return removedCalls == 1 && !row.sheet(); }, 10000));
    EXPECT_FALSE(savedKeyRecord());
    ASSERT_TRUE(waitUntil([&] { return row.summaryLabel()->text() == cases[0].summary; }));
    EXPECT_EQ(row.button()->text(), localizedString(QStringLiteral("apple_token_button_setup")));
}

} // namespace
