#pragma once

namespace sorvi::platform {

// The application's launcher tile: a progress bar over the icon while a run
// goes on. The desktop implementation speaks the launcher-entry signal that
// docks and task bars listen to; without one nothing is shown.
class DockTile
{
public:
    virtual ~DockTile() = default;
    // fraction in 0...1.
    virtual void showProgress(double fraction) = 0;
    virtual void clear() = 0;
};

// Draws nothing; the tile of a session without a dock.
class NullDockTile final : public DockTile
{
public:
    void showProgress(double) override { }
    void clear() override { }
};

DockTile& dockTile();
// nullptr restores the default.
void setDockTile(DockTile* tile);

} // namespace sorvi::platform
