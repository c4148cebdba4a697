// A new repair window comes up in turns of its own after the one that built
// it, its backing store already made for its size, so that its first paint
// does not also fault in the store's memory.
#include "DamageRepair/Window/Widgets/DamageRepairWindow.h"
#include "DamageRepair/Window/SheetFixture.h"

#include <QBackingStore>
#include <QEvent>
#include <QPaintDevice>

#include <gtest/gtest.h>

namespace sorvi::test {
namespace {

// What the window's backing store held when the window was first shown.
class FirstShow : public QObject
{
public:
    explicit FirstShow(QWidget* window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }
    bool seen = false;
    QSize storeSize;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && !seen) {
            seen = true;
            if (QBackingStore* store = m_window->backingStore())
                if (QPaintDevice* device = store->paintDevice())
                    storeSize = QSize(device->width(), device->height());
        }
        return false;
    }

private:
    QWidget* m_window;
};

TEST(DamageRepairWindow, FirstShowFindsTheBackingStoreMadeForTheWindow)
{
    HeldWork work;
    RecordingOperations operations;
    DamageRepairWindowSession::Request request;
    request.key = QStringLiteral("test.firstShow");
    request.candidates = {track("A"), track("B")};
    DamageRepairSheetServices services;
    services.runInBackground = work.runner();
    services.operations = &operations;
    std::unique_ptr<DamageRepairWindowController> controller(
        presentDamageRepairWindow(std::make_unique<DamageRepairWindowSession>(std::move(request)), services));
    auto& widgets = static_cast<DamageRepairWidgetController&>(*controller);
    QWidget* window = widgets.window();
    FirstShow first(window);

    widgets.focus();
    widgets.focus(); // asked again before it is up: still one show
    EXPECT_FALSE(window->isVisible()) << "not in the turn that built it";
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(first.seen);
    const qreal ratio = window->devicePixelRatio();
    EXPECT_EQ(first.storeSize, QSize(qRound(window->width() * ratio), qRound(window->height() * ratio)));
    EXPECT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
}

} // namespace
} // namespace sorvi::test
