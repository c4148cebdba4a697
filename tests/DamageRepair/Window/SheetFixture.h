#pragma once

#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"

#include "support/TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace sorvi::test {

// Background work held until the test runs it, so answers can be made to
// arrive late, out of order or after the window closed.
struct HeldWork
{
    std::deque<std::function<void()>> queue;
    std::function<void(std::function<void()>)> runner()
    {
        return [this](std::function<void()> work) { queue.push_back(std::move(work)); };
    }
    // Runs the oldest piece of work and delivers its answer.
    void runNext()
    {
        ASSERT_FALSE(queue.empty());
        auto work = std::move(queue.front());
        queue.pop_front();
        work();
        processEvents();
    }
    void runAll()
    {
        while (!queue.empty())
            runNext();
    }
};

// Records the operations the sheet hands over.
struct RecordingOperations : DamageRepairOperations
{
    QList<DamageRepairApplyRequest> applies;
    QList<DamageRepairRestoreRequest> restores;
    QList<DamageRepairAcceptCurrentRequest> accepts;
    void apply(DamageRepairSheet&, const DamageRepairApplyRequest& request) override { applies.append(request); }
    void restore(DamageRepairSheet&, const DamageRepairRestoreRequest& request) override { restores.append(request); }
    void acceptCurrent(DamageRepairSheet&, const DamageRepairAcceptCurrentRequest& request) override
    {
        accepts.append(request);
    }
};

inline DamageRepairCandidate track(const QString& pid, const QString& album = QStringLiteral("Album"),
    const QString& name = QStringLiteral("Song"), const QString& albumArtist = QStringLiteral("Artist"))
{
    DamageRepairCandidate c;
    c.persistentID = pid;
    c.currentName = name;
    c.currentArtist = albumArtist;
    c.currentAlbum = album;
    c.currentAlbumArtist = albumArtist;
    c.sortAlbum = album;
    return c;
}

// A found candidate proposing a new title (track level) and, when asked,
// a new album (album level).
inline DamageRepairCandidate corrected(DamageRepairCandidate c, bool trackLevel, bool albumLevel)
{
    c.lookupStatus = DamageLookupStatus::found();
    if (trackLevel)
        c.correctName = c.currentName + QStringLiteral(" (fixed)");
    if (albumLevel)
        c.correctAlbum = c.currentAlbum + QStringLiteral(" (fixed)");
    return c;
}

inline QStringList idsOf(const QList<DamageRepairCandidate>& list)
{
    QStringList ids;
    for (const DamageRepairCandidate& c : list)
        ids.append(c.persistentID);
    return ids;
}

// A sheet over a session of its own, with held background work, recorded
// operations and no store behind it unless a test sets one.
struct SheetHarness
{
    explicit SheetHarness(QList<DamageRepairCandidate> candidates = {},
        DamageRepairMode mode = DamageRepairMode::repair,
        DamageRepairReviewScope scope = DamageRepairReviewScope::repairWorkflow)
    {
        DamageRepairWindowSession::Request request;
        request.key = QStringLiteral("test.review");
        request.mode = mode;
        request.persistenceScope = scope;
        request.candidates = std::move(candidates);
        session = std::make_unique<DamageRepairWindowSession>(std::move(request));
        services.runInBackground = work.runner();
        services.operations = &operations;
    }

    DamageRepairSheet& sheet()
    {
        if (!m_sheet)
            m_sheet = std::make_unique<DamageRepairSheet>(*session, services, QLocale(QLocale::English));
        return *m_sheet;
    }

    HeldWork work;
    RecordingOperations operations;
    DamageRepairSheetServices services;
    std::unique_ptr<DamageRepairWindowSession> session;

private:
    std::unique_ptr<DamageRepairSheet> m_sheet;
};

} // namespace sorvi::test
