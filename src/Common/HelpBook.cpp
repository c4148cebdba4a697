#include "Common/HelpBook.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "platform/AlertPresenter.h"
#include "platform/BuildInfo.h"
#include "platform/Resources.h"
#include "platform/SystemLocale.h"
#include "platform/UrlOpener.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace sorvi {
namespace {

const QString homeAnchor() { return QString::fromLatin1(HelpHomeAnchor); }

QString helpFolder(const QString& language)
{
    return platform::resourcesDirectory() + QStringLiteral("/help/") + language;
}

QString pageIn(const QString& language, const QString& anchor)
{
    const QString path = helpFolder(language) + QLatin1Char('/') + anchor + QStringLiteral(".html");
    return QFileInfo(path).isFile() ? path : QString();
}

bool openPage(const QString& path) { return !path.isEmpty() && platform::urlOpener().open(QUrl::fromLocalFile(path)); }

// Help that cannot be shown says so, and where its pages were looked for
// (a resources folder holding the string tables alone has none).
void tellHelpUnavailable()
{
    const QString folder = platform::resourcesDirectory() + QStringLiteral("/help");
    AppLog::write(QStringLiteral("[Help] No help pages are available in ") + folder + QLatin1Char('.'));
    platform::alertPresenter().present({localizedStringWithDefault(QStringLiteral("help_unavailable_title"),
                                            std::nullopt, QStringLiteral("Help is not available")),
        localizedStringWithDefault(QStringLiteral("help_unavailable_message_format"), std::nullopt,
            QStringLiteral("The help pages could not be opened. They are looked for in %1."))
            .arg(folder),
        {localizedStringWithDefault(QStringLiteral("button_ok"), std::nullopt, QStringLiteral("OK"))}});
}

// Without a named book there is nothing to look anchors up in: show the
// book's front page, as the platform's own Help command would.
void showStandardHelp()
{
    if (!openPage(helpPagePath(homeAnchor())))
        tellHelpUnavailable();
}

QString pageText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    return QString::fromUtf8(file.readAll()).remove(tags);
}

} // namespace

const QStringList& helpBookAnchors()
{
    static const QStringList anchors = {
        QStringLiteral("home"),
        QStringLiteral("quick-start"),
        QStringLiteral("first-launch"),
        QStringLiteral("main-window"),
        QStringLiteral("settings"),
        QStringLiteral("repair-tools"),
        QStringLiteral("review-sheet"),
        QStringLiteral("about-help"),
        QStringLiteral("troubleshooting"),
    };
    return anchors;
}

QStringList preferredLocalizations()
{
    const QStringList shipping = availableLocalizations();
    for (const QString& preferred : platform::preferredLanguages()) {
        if (shipping.contains(preferred))
            return {preferred};
        const AppLanguage language = appLanguageFromCode(preferred);
        if (language != AppLanguage::system && shipping.contains(rawValue(language)))
            return {rawValue(language)};
    }
    return {QStringLiteral("en")};
}

QString appLanguageCode() { return resolvedLanguageCode(storedLanguageCode(), preferredLocalizations()); }

QString foldedForSearch(const QString& text)
{
    const QString decomposed = text.toCaseFolded().normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            folded += c;
    }
    return folded.toCaseFolded().trimmed();
}

QString helpBookName()
{
    const QVariant value = platform::infoValue(QString::fromLatin1(platform::InfoKey::HelpBookName));
    if (value.typeId() != QMetaType::QString)
        return {};
    return value.toString().trimmed();
}

QString helpPagePath(const QString& anchor)
{
    if (const QString localized = pageIn(appLanguageCode(), anchor); !localized.isEmpty())
        return localized;
    return pageIn(QStringLiteral("en"), anchor);
}

void openHelpAnchor(const QString& anchor)
{
    QString wanted = anchor.trimmed();
    if (wanted.isEmpty())
        wanted = homeAnchor();
    if (helpBookName().isEmpty()) {
        showStandardHelp();
        return;
    }
    if (openPage(helpPagePath(wanted)))
        return;
    if (wanted != homeAnchor() && openPage(helpPagePath(homeAnchor())))
        return;
    // Last resort: hand the front page over even if the lookup failed; when
    // there is none either, the user hears why.
    const QString front = helpFolder(QStringLiteral("en")) + QStringLiteral("/home.html");
    if (!QFileInfo(front).isFile() || !platform::urlOpener().open(QUrl::fromLocalFile(front)))
        tellHelpUnavailable();
}

void searchHelpBook(const QString& text)
{
    const QString query = foldedForSearch(text);
    if (query.isEmpty() || helpBookName().isEmpty()) {
        openHelpAnchor(homeAnchor());
        return;
    }
    // Topic pages first: the front page mentions every topic.
    QStringList order = helpBookAnchors();
    order.move(0, order.size() - 1);
    for (const QString& anchor : order) {
        const QString path = helpPagePath(anchor);
        if (!path.isEmpty() && foldedForSearch(pageText(path).simplified()).contains(query)) {
            openHelpAnchor(anchor);
            return;
        }
    }
    openHelpAnchor(homeAnchor());
}

} // namespace sorvi
