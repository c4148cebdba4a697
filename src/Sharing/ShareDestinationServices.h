#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

namespace sorvi {

// What the desktop offers the share sheet for handing a poster on. All calls
// come from the GUI thread and answer there; done is not called when the
// services are destroyed first. Tests install a fake.
class ShareDestinationServices
{
public:
    virtual ~ShareDestinationServices() = default;
    // Opens an https address in the user's browser; done(false) when it
    // could not be handed over. Answers once handed over, not when the
    // browser is done with it.
    virtual void openWebPage(const QUrl& url, std::function<void(bool opened)> done) = 0;
    // Puts the poster's PNG bytes and its caption on the clipboard.
    virtual bool copyToClipboard(const QByteArray& png, const QString& text) = 0;
    // Shows the file selected in the file manager.
    virtual void revealFile(const QString& path, std::function<void(bool shown)> done) = 0;
};

} // namespace sorvi
