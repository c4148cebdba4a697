#pragma once

#include <QDBusConnection>
#include <QString>

namespace sorvi::platform {

// The session bus, looked up in one place.
//
// Without an address from the session, libdbus would "autolaunch" a bus: it
// forks this (multi-threaded) process to run dbus-launch, and that child can
// hang before its exec for ever while the threads that asked wait on it. So
// the address is settled once, before any thread starts: the session's own,
// else the user's bus socket in XDG_RUNTIME_DIR, else none at all.
namespace SessionBus {

// Call first thing in main, before any thread exists. Returns the address
// now in effect ("disabled:" when there is no bus).
QString prepareAddress();

// The process's one session-bus connection, made on first use; not
// connected when there is no bus. Any thread.
QDBusConnection connection();

} // namespace SessionBus
} // namespace sorvi::platform
