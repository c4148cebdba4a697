#include "Services/AboutController.h"

#include "Common/Localization.h"
#include "Services/Updates/UpdateManager.h"
#include "platform/BuildInfo.h"

#include <QUrlQuery>

#include <cmath>

namespace sorvi {
namespace {

std::optional<QString> infoString(const char* key)
{
    const QVariant value = platform::infoValue(QString::fromLatin1(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

AboutController::AboutController(UpdateManager& updates, QObject* parent)
    : QObject(parent)
    , m_updates(updates)
{
    connect(&updates, &UpdateManager::isCheckingChanged, this, &AboutController::changed);
    connect(&updates, &UpdateManager::canCheckForUpdatesChanged, this, &AboutController::changed);
    connect(&updates, &UpdateManager::statusTextChanged, this, &AboutController::changed);
}

QString AboutController::version()
{
    return infoString(platform::InfoKey::ShortVersion).value_or(QStringLiteral("1.0"));
}

QString AboutController::build() { return infoString(platform::InfoKey::Version).value_or(QStringLiteral("1")); }

QString AboutController::copyright()
{
    return infoString(platform::InfoKey::Copyright).value_or(localizedString(QStringLiteral("about_copyright")));
}

std::optional<QUrl> AboutController::privacyPolicyURL()
{
    const auto text = infoString(platform::InfoKey::PrivacyPolicyURL);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    const QUrl url(text->trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QUrl AboutController::websiteURL()
{
    return QUrl(infoString(platform::InfoKey::ProductWebAddress).value_or(QString()), QUrl::StrictMode);
}

QString AboutController::websiteHost()
{
    const QUrl url = websiteURL();
    return url.isValid() && !url.host().isEmpty() ? url.host() : QString::fromLatin1(WebsiteFallbackHost);
}

QUrl AboutController::feedbackURL()
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QString::fromLatin1(FeedbackAddress));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("SorviMusic Feedback"));
    query.addQueryItem(QStringLiteral("body"), QString());
    url.setQuery(query);
    return url;
}

int AboutController::checkButtonWidth()
{
    return int(std::floor((ContentColumnWidth - ActionButtonSpacing) * 0.5 * 0.7));
}

bool AboutController::isChecking() const { return m_updates.isChecking(); }

QString AboutController::checkButtonTitle() const
{
    return localizedString(isChecking() ? QStringLiteral("button_running") : QStringLiteral("about_check_updates"));
}

bool AboutController::checkButtonEnabled() const
{
    return !isChecking() && m_updates.isConfigured() && m_updates.canCheckForUpdates();
}

QString AboutController::updateStatusText() const
{
    if (!m_updates.isConfigured())
        return localizedString(QStringLiteral("update_not_configured_note"));
    return m_updates.statusText();
}

void AboutController::checkForUpdates()
{
    if (checkButtonEnabled())
        m_updates.checkForUpdates();
}

} // namespace sorvi
