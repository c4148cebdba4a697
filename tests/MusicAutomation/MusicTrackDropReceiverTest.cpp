#include "MusicAutomation/MusicTrackDropReceiver.h"
#include "MusicAutomation/Widgets/MusicTrackDropView.h"

#include "platform/DropPasteboard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMap>
#include <QMimeData>
#include <QUrl>

using namespace sorvi;
using platform::InMemoryDropPasteboard;

namespace {

struct Recorder
{
    QList<bool> hovers;
    QList<MusicTrackDropPayload> drops;

    MusicTrackDropReceiver receiver(bool enabled = true)
    {
        return MusicTrackDropReceiver{enabled, [this](bool hover) { hovers.append(hover); },
            [this](const MusicTrackDropPayload& payload) { drops.append(payload); }};
    }
};

// Counts how often its types are read.
class TypeCountingPasteboard final : public platform::DropPasteboard
{
public:
    explicit TypeCountingPasteboard(InMemoryDropPasteboard inner)
        : m_inner(std::move(inner))
    { }
    int itemCount() const override { return m_inner.itemCount(); }
    QStringList itemTypes(int item) const override
    {
        ++typeReads;
        return m_inner.itemTypes(item);
    }
    std::optional<QString> itemString(int item, const QString& type) const override
    {
        return m_inner.itemString(item, type);
    }
    std::optional<QByteArray> itemData(int item, const QString& type) const override
    {
        return m_inner.itemData(item, type);
    }
    mutable int typeReads = 0;

private:
    InMemoryDropPasteboard m_inner;
};

// Counts what the drop target fetches from the drag source, by format.
class CountingMimeData final : public QMimeData
{
public:
    mutable QMap<QString, int> fetches;

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override
    {
        ++fetches[format];
        return QMimeData::retrieveData(format, type);
    }
};

const QString plain = QStringLiteral("public.utf8-plain-text");

InMemoryDropPasteboard textPasteboard(const QString& text)
{
    return InMemoryDropPasteboard({{{plain}, {{plain, text}}, {}}});
}

} // namespace

TEST(MusicTrackDropCoordinator, OneHoverPerDragAndOneDrop)
{
    Recorder recorder;
    MusicTrackDropCoordinator coordinator(recorder.receiver());
    TypeCountingPasteboard song(textPasteboard(QStringLiteral("0123456789ABCDEF")));

    for (int move = 0; move < 20; ++move)
        EXPECT_TRUE(coordinator.updateHover(1, song));
    const int readsForOneDrag = song.typeReads;
    EXPECT_EQ(recorder.hovers, QList<bool>{true});
    coordinator.resetDrag();
    EXPECT_EQ(recorder.hovers, (QList<bool>{true, false}));

    // A new drag is examined anew and can be dropped.
    EXPECT_TRUE(coordinator.updateHover(2, song));
    EXPECT_GT(song.typeReads, readsForOneDrag);
    EXPECT_TRUE(coordinator.performDrop(2, song));
    ASSERT_EQ(recorder.drops.size(), 1);
    EXPECT_EQ(recorder.drops.first().persistentIDs, QStringList{QStringLiteral("0123456789ABCDEF")});
    EXPECT_EQ(recorder.hovers, (QList<bool>{true, false, true, false}));
    coordinator.resetDrag();
    EXPECT_EQ(recorder.hovers.size(), 4);
}

TEST(MusicTrackDropCoordinator, RefusalsAndDisabledReceivers)
{
    const QString image = QStringLiteral("public.png");
    const InMemoryDropPasteboard unrelated({{{image}, {}, {{image, "png"}}}});
    const InMemoryDropPasteboard nothingUsable = textPasteboard(QStringLiteral("just words"));
    const QString oidl = QStringLiteral("com.apple.Music.Oidl");
    const QString dsid = QStringLiteral("com.apple.Music.Dsid");
    const InMemoryDropPasteboard album({{{oidl, dsid}, {}, {{oidl, QByteArray(8, 1)}, {dsid, QByteArray(4, 1)}}}});

    {
        SCOPED_TRACE("unrelated type");
        Recorder recorder;
        MusicTrackDropCoordinator coordinator(recorder.receiver());
        EXPECT_FALSE(coordinator.updateHover(1, unrelated));
        EXPECT_FALSE(coordinator.performDrop(1, unrelated));
        EXPECT_TRUE(recorder.hovers.isEmpty());
        EXPECT_TRUE(recorder.drops.isEmpty());
        EXPECT_EQ(coordinator.activeDragSequenceNumber(), std::nullopt);
    }
    {
        SCOPED_TRACE("text without IDs: hover, then refused");
        Recorder recorder;
        MusicTrackDropCoordinator coordinator(recorder.receiver());
        EXPECT_TRUE(coordinator.updateHover(1, nothingUsable));
        EXPECT_FALSE(coordinator.performDrop(1, nothingUsable));
        EXPECT_EQ(recorder.hovers, (QList<bool>{true, false}));
        EXPECT_TRUE(recorder.drops.isEmpty());
    }
    {
        SCOPED_TRACE("native album");
        Recorder recorder;
        MusicTrackDropCoordinator coordinator(recorder.receiver());
        EXPECT_TRUE(coordinator.performDrop(1, album));
        ASSERT_EQ(recorder.drops.size(), 1);
        EXPECT_TRUE(recorder.drops.first().isNativeAlbumDrop);
        EXPECT_TRUE(recorder.drops.first().persistentIDs.isEmpty());
    }
    {
        SCOPED_TRACE("disabled while hovering");
        Recorder recorder;
        MusicTrackDropCoordinator coordinator(recorder.receiver());
        EXPECT_TRUE(coordinator.updateHover(1, album));
        coordinator.setParent(recorder.receiver(false));
        EXPECT_FALSE(coordinator.updateHover(1, album));
        EXPECT_FALSE(coordinator.performDrop(1, album));
        EXPECT_EQ(recorder.hovers, (QList<bool>{true, false}));
        EXPECT_TRUE(recorder.drops.isEmpty());
    }
}

TEST(MusicTrackDropView, CountsDragEntriesAndHandsOnDrops)
{
    Recorder recorder;
    MusicTrackDropView view(recorder.receiver());
    view.resize(200, 100);
    EXPECT_TRUE(view.isEnabledForDrops());

    QMimeData mime;
    mime.setText(QStringLiteral("https://music.apple.com/jp/song/1234567890"));
    const QPoint at(10, 10);
    for (int drag = 1; drag <= 2; ++drag) {
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(view.coordinator().activeDragSequenceNumber(), drag);
        QDragMoveEvent move(at + QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        EXPECT_TRUE(move.isAccepted());
        if (drag == 1) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(&view, &leave);
        } else {
            QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&view, &dropEvent);
            EXPECT_TRUE(dropEvent.isAccepted());
            EXPECT_EQ(dropEvent.dropAction(), Qt::CopyAction);
        }
    }
    EXPECT_EQ(recorder.hovers, (QList<bool>{true, false, true, false}));
    ASSERT_EQ(recorder.drops.size(), 1);
    EXPECT_EQ(recorder.drops.first().trackIDs, QStringList{QStringLiteral("1234567890")});

    // Disabled: no drops accepted at all; a stray event shows no hover.
    view.setReceiver(recorder.receiver(false));
    EXPECT_FALSE(view.isEnabledForDrops());
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(recorder.hovers.size(), 4);
}

TEST(MusicTrackDropView, ADragThatMovesFetchesNothingFromItsSource)
{
    Recorder recorder;
    MusicTrackDropView view(recorder.receiver());
    view.resize(200, 100);
    CountingMimeData mime;
    mime.setUrls({QUrl(QStringLiteral("https://music.apple.com/jp/song/1234567890"))});
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    ASSERT_TRUE(enter.isAccepted());
    const QMap<QString, int> atEntry = mime.fetches;
    for (int step = 1; step <= 20; ++step) {
        QDragMoveEvent move(at + QPoint(step, step), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        EXPECT_TRUE(move.isAccepted());
    }
    EXPECT_EQ(mime.fetches, atEntry) << "the drag's data was fetched while it moved";
    EXPECT_LE(atEntry.value(QStringLiteral("text/uri-list")), 1);

    QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &dropEvent);
    ASSERT_EQ(recorder.drops.size(), 1);
    EXPECT_EQ(recorder.drops.first().trackIDs, QStringList{QStringLiteral("1234567890")});
}
