#include "Services/Widgets/DiagnosticBundleExport.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "platform/AlertPresenter.h"
#include "platform/UrlOpener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

namespace sorvi::DiagnosticBundle {

void exportInteractively(QWidget* parent)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QFileDialog dialog(parent, localizedString(QStringLiteral("diagnostics_export_panel_message")),
        QDir(folder).filePath(defaultArchiveName(QDateTime::currentDateTime())), QStringLiteral("Zip (*.zip)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("zip"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString destination = dialog.selectedFiles().constFirst();
    QThreadPool::globalInstance()->start([destination] {
        std::variant<Report, QString> outcome;
        try {
            outcome = build(destination, logsFolder());
        } catch (const DomainError& error) {
            outcome = error.description();
        } catch (const std::exception& error) {
            outcome = QString::fromLocal8Bit(error.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [outcome] { presentResult(outcome); }, Qt::QueuedConnection);
    });
}

void presentResult(const std::variant<Report, QString>& outcome)
{
    if (const auto* report = std::get_if<Report>(&outcome)) {
        AppLog::write(exportedLine(*report));
        platform::urlOpener().open(QUrl::fromLocalFile(QFileInfo(report->archive).absolutePath()));
        return;
    }
    platform::alertPresenter().present({localizedString(QStringLiteral("diagnostics_export_failed")),
        std::get<QString>(outcome), {localizedString(QStringLiteral("button_ok"))}});
}

} // namespace sorvi::DiagnosticBundle
