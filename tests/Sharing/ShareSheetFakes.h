#pragma once

#include "Sharing/RunShareSheetModel.h"
#include "Sharing/ShareDestinationServices.h"
#include "platform/Locations.h"

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QTemporaryDir>

#include <memory>

namespace sorvi::test {

// Answers the share sheet asks for, held until the test releases them, in
// any order.
template <typename T> class HeldAnswers
{
public:
    QFuture<T> ask()
    {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        m_promises.append(promise);
        return promise->future();
    }
    qsizetype asked() const { return m_promises.size(); }
    void release(qsizetype index, T value)
    {
        m_promises[index]->addResult(std::move(value));
        m_promises[index]->finish();
    }

private:
    QList<std::shared_ptr<QPromise<T>>> m_promises;
};

struct FakeSheetSources
{
    HeldAnswers<RunShareHistoryStore::Load> history;
    QList<RunShareReport> historyAsked;
    HeldAnswers<std::optional<ShareChartIndex>> offline;
    HeldAnswers<std::optional<ShareChartIndex>> refreshed;
    QHash<QString, std::shared_ptr<HeldAnswers<std::optional<QImage>>>> artwork; // by address
    QStringList artworkAsked;
    QTemporaryDir folder;
    int renders = 0;

    HeldAnswers<std::optional<QImage>>& art(const QString& url)
    {
        auto& held = artwork[url];
        if (!held)
            held = std::make_shared<HeldAnswers<std::optional<QImage>>>();
        return *held;
    }

    RunShareSheetSources sources()
    {
        RunShareSheetSources s;
        s.loadHistory = [this](const RunShareReport& report) {
            historyAsked.append(report);
            return history.ask();
        };
        s.availableIndex = [this] { return offline.ask(); };
        s.refreshIndex = [this] { return refreshed.ask(); };
        s.artwork = [this](const QString& url) {
            artworkAsked.append(url);
            return art(url).ask();
        };
        s.now = [] { return QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC); };
        s.applicationActive = [this] { return active; };
        s.exportEnvironment.folder = [this](QString* error) {
            return platform::privateSubdirectory(folder.path(), QStringLiteral("Sorvi-Share"), error);
        };
        s.exportEnvironment.now = s.now;
        s.exportEnvironment.render = [this](const RunSharePoster&) {
            ++renders;
            QImage image(1080, 1440, QImage::Format_RGB32);
            image.fill(Qt::white);
            return image;
        };
        return s;
    }
    bool active = true;
};

// Records the hand-offs; each answer is set by the test.
class FakeShareServices final : public ShareDestinationServices
{
public:
    void openWebPage(const QUrl& url, std::function<void(bool)> done) override
    {
        opened.append(url);
        done(openSucceeds);
    }
    bool copyToClipboard(const QByteArray& png, const QString& text) override
    {
        copiedImage = png;
        copiedText = text;
        ++copies;
        return copySucceeds;
    }
    void revealFile(const QString& path, std::function<void(bool)> done) override
    {
        revealed.append(path);
        done(revealSucceeds);
    }

    QList<QUrl> opened;
    QStringList revealed;
    QByteArray copiedImage;
    QString copiedText;
    int copies = 0;
    bool openSucceeds = true;
    bool copySucceeds = true;
    bool revealSucceeds = true;
};

} // namespace sorvi::test
