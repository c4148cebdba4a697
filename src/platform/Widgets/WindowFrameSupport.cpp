/*
 * Decides whether windows may draw their own frame. The first answer found wins: the override set
 * in the process, then the environment variable, then the platform. Wayland counts as composited,
 * xcb is asked for a running compositor when support for it is built in, and other platforms get
 * no. Nothing is cached, so a later call can answer differently.
 */
#include "platform/Widgets/WindowFrameSupport.h"

#include <QGuiApplication>
#include <QString>

#ifdef SORVI_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace sorvi::platform {
namespace {
std::optional<bool> frameOverride;

#ifdef SORVI_HAVE_XCB
bool x11CompositorRuns()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // The screen number follows the dot after the last colon: ":0.1" gives 1, while ":0" and
    // "my.host:0" keep 0.
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const QString text = QString::fromLocal8Bit(display);
        const int dot = text.lastIndexOf(QLatin1Char('.'));
        if (dot > text.lastIndexOf(QLatin1Char(':')))
            screen = text.mid(dot + 1).toInt();
    }
    // A compositing manager announces itself by owning this selection, one for each screen.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // The argument 1 asks only for an existing atom; if none was ever made, the reply holds
    // XCB_ATOM_NONE and no compositor can own it.
    xcb_intern_atom_reply_t* atom
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    // The caller owns xcb replies and releases them with free, so the atom is copied out first.
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool running = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return running;
}
#endif
} // namespace

bool customWindowFramesSupported()
{
    if (frameOverride)
        return *frameOverride;
    const QString forced = qEnvironmentVariable("SORVI_WINDOW_FRAME");
    if (forced == QLatin1String("plain"))
        return false;
    if (forced == QLatin1String("custom"))
        return true;
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
#ifdef SORVI_HAVE_XCB
    if (platform == QLatin1String("xcb"))
        return x11CompositorRuns();
#endif
    return false;
}

void setCustomWindowFramesOverride(std::optional<bool> supported) { frameOverride = supported; }

} // namespace sorvi::platform
