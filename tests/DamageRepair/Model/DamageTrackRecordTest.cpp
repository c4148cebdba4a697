#include "DamageRepair/Model/DamageTrackRecord.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

QJsonObject requiredOnly()
{
    QJsonObject o;
    for (const char* key : {"pid", "name", "artist", "album", "albumArtist", "sortName", "sortAlbum", "sortArtist",
             "sortAlbumArtist", "sortComposer", "composer", "trackNumber", "discNumber", "storeURL", "genre"})
        o.insert(QLatin1String(key), QStringLiteral("v"));
    o.insert(QStringLiteral("compilation"), false);
    o.insert(QStringLiteral("duration"), 1.5);
    return o;
}

TEST(DamageTrackRecord, ReadsRequiredFieldsAndLeavesOptionalsAbsent)
{
    QJsonObject o = requiredOnly();
    o.insert(QStringLiteral("work"), QJsonValue::Null);
    o.insert(QStringLiteral("trackCount"), QStringLiteral("12"));
    const auto record = DamageTrackRecord::fromJson(o);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->work);
    EXPECT_EQ(record->trackCount, QStringLiteral("12"));
    EXPECT_EQ(record->duration, 1.5);
    const auto again = DamageTrackRecord::fromJson(record->toJson());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *record);
}

TEST(DamageTrackRecord, EachRequiredFieldIsNeeded)
{
    for (const QString& key : requiredOnly().keys()) {
        QJsonObject o = requiredOnly();
        o.remove(key);
        DecodingError error;
        EXPECT_FALSE(DamageTrackRecord::fromJson(o, {}, &error)) << qPrintable(key);
        EXPECT_EQ(error.codingPath, key);
    }
}

} // namespace
