#pragma once

#include "Sharing/ShareDestinationServices.h"

#include <QObject>

namespace sorvi {

namespace platform {
class FileRevealer;
}

// The desktop's hand-offs: https pages to the URL opener (xdg-open started
// detached, never through a shell), the clipboard, and the file manager.
class DesktopShareServices final : public QObject, public ShareDestinationServices
{
    Q_OBJECT

public:
    // revealer may be null (no file manager reachable); not owned.
    explicit DesktopShareServices(platform::FileRevealer* revealer, QObject* parent = nullptr);

    void openWebPage(const QUrl& url, std::function<void(bool opened)> done) override;
    bool copyToClipboard(const QByteArray& png, const QString& text) override;
    void revealFile(const QString& path, std::function<void(bool shown)> done) override;

    // Only absolute https addresses with a host, percent-encoded whole.
    static bool isShareablePage(const QUrl& url);

private:
    platform::FileRevealer* m_revealer;
};

} // namespace sorvi
