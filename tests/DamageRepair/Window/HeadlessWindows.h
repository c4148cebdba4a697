#pragma once

#include "DamageRepair/Window/DamageRepairWindowController.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "SheetFixture.h"

#include <QPointer>

namespace sorvi::test {

// A window that only counts what is done to it.
class HeadlessController : public DamageRepairWindowController
{
public:
    explicit HeadlessController(std::unique_ptr<DamageRepairWindowSession> session, HeldWork& work)
        : DamageRepairWindowController(std::move(session), services(work))
    {
        this->session().requestClose = [this] { close(); };
    }
    void focus() override { ++focusCount; }
    // The window's close button.
    bool close()
    {
        if (!shouldClose())
            return false;
        finishSession();
        return true;
    }
    int focusCount = 0;
    int beeps = 0;

protected:
    void beep() override { ++beeps; }

private:
    // Operations are only recorded; each test ends its runs itself.
    static RecordingOperations& operations()
    {
        static RecordingOperations recorded;
        return recorded;
    }
    static DamageRepairSheetServices services(HeldWork& work)
    {
        DamageRepairSheetServices s;
        s.runInBackground = work.runner();
        s.operations = &operations();
        return s;
    }
};

struct Windows
{
    Windows()
    {
        coordinator.setWindowFactory([this](std::unique_ptr<DamageRepairWindowSession> session) {
            auto* controller = new HeadlessController(std::move(session), work);
            made.append(controller);
            return controller;
        });
    }
    HeadlessController* open(const QString& key)
    {
        return static_cast<HeadlessController*>(coordinator.controller(key));
    }

    HeldWork work;
    DamageRepairWindowCoordinator coordinator;
    QList<QPointer<HeadlessController>> made;
};

} // namespace sorvi::test
