#include "platform/UrlOpener.h"

#include <QProcess>

#include <atomic>

namespace sorvi::platform {
namespace {
std::atomic<UrlOpener*> installed{nullptr};
} // namespace

bool XdgUrlOpener::open(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty())
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

UrlOpener& urlOpener()
{
    static XdgUrlOpener real;
    UrlOpener* current = installed.load();
    return current ? *current : real;
}

void setUrlOpener(UrlOpener* replacement) { installed.store(replacement); }

} // namespace sorvi::platform
