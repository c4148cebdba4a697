#pragma once

#include <QUrl>

namespace sorvi::platform {

// Hands a URL to the user's preferred application (browser, file manager).
// Returns whether the hand-over started; what the application then does is
// not observed.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
};

// xdg-open, started detached. Only absolute URLs with a scheme are handed
// over, so nothing can be read as an option of the tool.
class XdgUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl& url) override;
};

UrlOpener& urlOpener();
// nullptr restores the real opener.
void setUrlOpener(UrlOpener* replacement);

} // namespace sorvi::platform
