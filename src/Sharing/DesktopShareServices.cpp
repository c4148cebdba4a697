#include "Sharing/DesktopShareServices.h"

#include "platform/ChildProcess.h"
#include "platform/FileRevealer.h"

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
    auto answer = [this, done](bool opened) {
        QMetaObject::invokeMethod(
            this, [done, opened] { done(opened); }, Qt::QueuedConnection);
    };
    if (!isShareablePage(url)) {
        answer(false);
        return;
    }
    auto* child = new platform::ChildProcess(this);
    platform::ChildProcessSpec spec;
    spec.program = QStringLiteral("xdg-open");
    spec.arguments = {url.toString(QUrl::FullyEncoded)};
    spec.nullStandardInput = true;
    spec.discardOutput = true;
    if (!child->start(spec)) {
        child->deleteLater();
        answer(false);
        return;
    }
    connect(child, &platform::ChildProcess::finished, this, [child, done](int exitCode, bool crashed, int) {
        child->deleteLater();
        done(!crashed && exitCode == 0);
    });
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
