#include "platform/ApplicationHost.h"

#include <QCoreApplication>

#include <atomic>

namespace sorvi::platform {
namespace {
std::atomic<ApplicationHost*> installed{nullptr};

HeadlessApplicationHost& headlessHost()
{
    static HeadlessApplicationHost host;
    return host;
}
} // namespace

void HeadlessApplicationHost::terminate() { QCoreApplication::quit(); }

ApplicationHost& applicationHost()
{
    ApplicationHost* current = installed.load();
    return current ? *current : headlessHost();
}

void setApplicationHost(ApplicationHost* replacement) { installed.store(replacement); }

} // namespace sorvi::platform
