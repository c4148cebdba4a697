#include "platform/DockTile.h"

#include <atomic>

namespace sorvi::platform {
namespace {
std::atomic<DockTile*> installed{nullptr};
} // namespace

DockTile& dockTile()
{
    static NullDockTile none;
    DockTile* tile = installed.load();
    return tile ? *tile : none;
}

void setDockTile(DockTile* tile) { installed.store(tile); }

} // namespace sorvi::platform
