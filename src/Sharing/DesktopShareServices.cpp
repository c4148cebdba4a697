#include "Sharing/DesktopShareServices.h"

#include "platform/FileRevealer.h"
#include "platform/UrlOpener.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace sorvi {

DesktopShareServices::DesktopShareServices(platform::FileRevealer* revealer, QObject* parent)
    : QObject(parent)
    , m_revealer(revealer)
{ }

bool DesktopShareServices::isShareablePage(const QUrl& url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty();
}

void DesktopShareServices::openWebPage(const QUrl& url, std::function<void(bool opened)> done)
{
    // Handed over and not waited for: without a desktop session xdg-open
    // lasts as long as the browser it starts.
    const bool opened = isShareablePage(url) && platform::urlOpener().open(url);
    QMetaObject::invokeMethod(
        this, [done, opened] { done(opened); }, Qt::QueuedConnection);
}

bool DesktopShareServices::copyToClipboard(const QByteArray& png, const QString& text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData();
    data->setData(QStringLiteral("image/png"), png);
    data->setText(text);
    clipboard->setMimeData(data);
    return clipboard->mimeData() && clipboard->mimeData()->hasFormat(QStringLiteral("image/png"));
}

void DesktopShareServices::revealFile(const QString& path, std::function<void(bool shown)> done)
{
    if (!m_revealer) {
        QMetaObject::invokeMethod(
            this, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    m_revealer->reveal(path, std::move(done));
}

} // namespace sorvi
