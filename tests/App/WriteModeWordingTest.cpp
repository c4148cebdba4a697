// The write mode has one name wherever a user reads about it: the home
// window's ("Write mode", with its two choices).
#include "Common/Localization.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

QString helpPage(const char* name)
{
    QFile file(QStringLiteral(SORVI_TEST_RESOURCES_DIR "/help/en/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(WriteModeWording, TheWizardAndTheHelpUseTheHomeWindowsNames)
{
    const QString mode = localizedString(QStringLiteral("home_write_mode"));
    const QString apply = localizedString(QStringLiteral("pill_apply_changes"));
    const QString dryRun = localizedString(QStringLiteral("pill_dry_run"));
    EXPECT_EQ(localizedString(QStringLiteral("setup.write_mode.title")).toLower(), mode.toLower());
    EXPECT_TRUE(localizedString(QStringLiteral("setup.how_to_use.auto_write_on_desc")).startsWith(apply + u':'));
    EXPECT_TRUE(localizedString(QStringLiteral("setup.how_to_use.auto_write_off_desc")).startsWith(dryRun + u':'));

    const QString quickStart = helpPage("quick-start.html");
    ASSERT_FALSE(quickStart.isEmpty());
    for (const QString& name : {mode, apply, dryRun})
        EXPECT_TRUE(quickStart.contains(name)) << name.toStdString();
    for (const char* page : {"home.html", "quick-start.html", "main-window.html", "settings.html"}) {
        for (const char* other : {"Auto Write", "Write changes on", "Write changes off"})
            EXPECT_FALSE(helpPage(page).contains(QLatin1String(other), Qt::CaseInsensitive)) << page << ": " << other;
    }
}

} // namespace
} // namespace sorvi
