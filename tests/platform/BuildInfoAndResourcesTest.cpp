/*
 * Checks the build information, the folder lookups and the resource lookup against the environment
 * that the test main prepares. The info dictionary and the folder override are state of the whole
 * process, so a replacement made here has to end with its test, or later tests would read it. Each
 * test therefore looks at the replaced state first and, where it can, at the original state again
 * afterwards.
 */
#include "platform/BuildConfig.h"
#include "platform/BuildInfo.h"
#include "platform/Locations.h"
#include "platform/Resources.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi::platform;

TEST(BuildInfo, CarriesTheBuildsStampsAndEndpoints)
{
    EXPECT_EQ(infoValue(InfoKey::ShortVersion).toString(), QStringLiteral(SORVI_SHORT_VERSION));
    EXPECT_EQ(infoValue(InfoKey::Version).toString(), QStringLiteral(SORVI_BUILD_NUMBER));
    for (const char* key : {InfoKey::HelpBookName, InfoKey::Copyright, InfoKey::PrivacyPolicyURL,
             InfoKey::RemoteNoticesURL, InfoKey::UpdateCheckURL})
        EXPECT_FALSE(infoValue(key).toString().isEmpty()) << key;
    // An unknown key gives an invalid QVariant rather than an empty string, so a caller can tell
    // the two apart.
    EXPECT_FALSE(infoValue("NoSuchKey").isValid());
    // The test main moves the fetched feeds off the network; their paths stay.
    EXPECT_EQ(infoValue(InfoKey::RemoteNoticesURL).toString(), QStringLiteral("https://127.0.0.1:9/notices.json"));
    EXPECT_EQ(infoValue(InfoKey::UpdateCheckURL).toString(), QStringLiteral("https://127.0.0.1:9/updates/"));

    {
        // The replacement takes the place of the whole dictionary and is not laid over it: Version
        // reads 7, while ShortVersion, which it does not list, is invalid until the scope ends.
        sorvi::test::ScopedInfoDictionary replaced({{InfoKey::Version, QStringLiteral("7")}});
        EXPECT_EQ(infoValue(InfoKey::Version).toString(), QStringLiteral("7"));
        EXPECT_FALSE(infoValue(InfoKey::ShortVersion).isValid());
    }
    EXPECT_EQ(infoValue(InfoKey::Version).toString(), QStringLiteral(SORVI_BUILD_NUMBER));
}

TEST(Locations, FollowTheEnvironmentAndCanBeReplaced)
{
    // The test main points HOME and the XDG folders at a private folder.
    EXPECT_EQ(homeDirectory(), qEnvironmentVariable("HOME"));
    EXPECT_EQ(dataHomeDirectory(), qEnvironmentVariable("XDG_DATA_HOME"));
    EXPECT_EQ(configHomeDirectory(), qEnvironmentVariable("XDG_CONFIG_HOME"));

    setLocationsOverride(
        Locations{QStringLiteral("/h"), QStringLiteral("/d"), QStringLiteral("/c"), QStringLiteral("/t")});
    EXPECT_EQ(dataHomeDirectory(), QStringLiteral("/d"));
    EXPECT_EQ(temporaryDirectory(), QStringLiteral("/t"));
    // std::nullopt drops the override, and the lookups follow the environment again.
    setLocationsOverride(std::nullopt);
    EXPECT_EQ(dataHomeDirectory(), qEnvironmentVariable("XDG_DATA_HOME"));
}

TEST(Resources, FoundThroughTheConfiguredFolder)
{
    QTemporaryDir folder;
    QDir().mkpath(folder.path() + QStringLiteral("/scripts"));
    QFile script(folder.path() + QStringLiteral("/scripts/get_library_tracks.applescript"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Only the path is compared, so an empty file is enough.
    script.close();

    const QByteArray previous = qgetenv("SORVI_RESOURCES_DIR");
    qputenv("SORVI_RESOURCES_DIR", folder.path().toUtf8());
    EXPECT_EQ(resourcesDirectory(), QDir::cleanPath(folder.path()));
    EXPECT_EQ(
        resourcePath(QStringLiteral("get_library_tracks"), QStringLiteral("applescript"), QStringLiteral("scripts")),
        folder.path() + QStringLiteral("/scripts/get_library_tracks.applescript"));
    // A resource that does not exist gives an empty path, not the path where it would have been.
    EXPECT_TRUE(resourcePath(QStringLiteral("missing"), QStringLiteral("py")).isEmpty());
    qputenv("SORVI_RESOURCES_DIR", previous);
}

TEST(Resources, TheShippedEnglishTableIsFound)
{
    EXPECT_FALSE(resourcePath(QStringLiteral("Localizable"), QStringLiteral("json"), QStringLiteral("lproj/en.lproj"))
                     .isEmpty());
}
