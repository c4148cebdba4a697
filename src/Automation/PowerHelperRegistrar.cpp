#include "Automation/PowerHelperRegistrar.h"

#include "Automation/SorviPowerHelperClient.h"
#include "platform/ProcessLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace sorvi {

namespace {

using HelperError = SorviPowerHelperClient::HelperError;

QString currentUserName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

// The build folder the program runs from: the nearest folder above it that
// holds a CMake cache. Empty for an installed program.
QString runningBuildFolder()
{
    const QString program = QCoreApplication::applicationDirPath();
    if (program.isEmpty())
        return {};
    QDir folder(program);
    do {
        if (folder.exists(QStringLiteral("CMakeCache.txt")))
            return folder.absolutePath();
    } while (folder.cdUp());
    return {};
}

// A path as one word of a shell command.
QString shellQuoted(const QString& text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

} // namespace

SystemPowerHelperRegistrar::SystemPowerHelperRegistrar()
    : SystemPowerHelperRegistrar(Config{})
{ }

SystemPowerHelperRegistrar::SystemPowerHelperRegistrar(Config config)
    : m_config(std::move(config))
{
    if (m_config.socketPath.isEmpty())
        m_config.socketPath = SorviPowerHelperClient::socketPath();
    if (m_config.unitDirectories.isEmpty())
        m_config.unitDirectories
            = {QStringLiteral("/etc/systemd/system"), QStringLiteral("/usr/local/lib/systemd/system"),
                QStringLiteral("/usr/lib/systemd/system"), QStringLiteral("/lib/systemd/system")};
    if (m_config.userName.isEmpty())
        m_config.userName = currentUserName();
    if (m_config.buildFolder.isEmpty())
        m_config.buildFolder = runningBuildFolder();
}

PowerHelperServiceStatus SystemPowerHelperRegistrar::status()
{
    using State = SorviPowerHelperClient::SocketState;
    switch (SorviPowerHelperClient::socketState(m_config.socketPath)) {
    case State::usable:
        return PowerHelperServiceStatus::enabled;
    case State::noAccess:
        return PowerHelperServiceStatus::requiresApproval;
    case State::notSocket:
        return PowerHelperServiceStatus::unknown;
    case State::missing:
        break;
    }
    for (const QString& folder : m_config.unitDirectories) {
        if (QFile::exists(folder + QLatin1Char('/') + QLatin1String(SocketUnit)))
            return PowerHelperServiceStatus::notRegistered;
    }
    return PowerHelperServiceStatus::notFound;
}

QString SystemPowerHelperRegistrar::installScript()
{
    return QStringLiteral("set -e\n"
                          "systemd-sysusers sorvi-power.conf\n"
                          "systemctl daemon-reload\n"
                          "systemctl enable --now %1\n"
                          "usermod -aG %2 \"$1\"\n")
        .arg(QLatin1String(SocketUnit), QLatin1String(Group));
}

QString SystemPowerHelperRegistrar::installInstructions(bool installFirst) const
{
    QString steps;
    if (installFirst) {
        const QString folder
            = m_config.buildFolder.isEmpty() ? QStringLiteral("<build folder>") : shellQuoted(m_config.buildFolder);
        steps += QStringLiteral("sudo cmake --install %1\n").arg(folder);
    }
    return steps
        + QStringLiteral("sudo systemd-sysusers sorvi-power.conf\n"
                         "sudo systemctl daemon-reload\n"
                         "sudo systemctl enable --now %1\n"
                         "sudo usermod -aG %2 %3")
              .arg(QLatin1String(SocketUnit), QLatin1String(Group), m_config.userName);
}

std::optional<PowerHelperRegistrationError> SystemPowerHelperRegistrar::registerService()
{
    // Without its units there is nothing to enable: it must be installed
    // first.
    if (status() == PowerHelperServiceStatus::notFound)
        return PowerHelperRegistrationError{false, QStringLiteral("the power helper is not installed"), true};
    const QString pkexec
        = m_config.pkexec.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("pkexec")) : m_config.pkexec;
    if (pkexec.isEmpty() || m_config.userName.isEmpty())
        return PowerHelperRegistrationError{true, QStringLiteral("no way to ask for the administrator's approval")};

    platform::ProcessRequest request;
    request.program = pkexec;
    // The account goes in as an argument, never into the script's text.
    request.arguments = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), installScript(),
        QStringLiteral("sorvi-power-helper-install"), m_config.userName};
    request.timeoutMs = m_config.timeoutMs;
    const platform::ProcessResult result = platform::processLauncher().run(request);
    if (result.succeeded())
        return std::nullopt;
    if (!result.started)
        return PowerHelperRegistrationError{true, result.errorString};
    // pkexec: 126 the prompt was dismissed, 127 not authorised.
    if (!result.timedOut && !result.crashed && (result.exitCode == 126 || result.exitCode == 127))
        return PowerHelperRegistrationError{true, QStringLiteral("operation not permitted")};
    QString reason = QString::fromUtf8(result.standardError).trimmed();
    if (reason.isEmpty())
        reason = result.timedOut ? QStringLiteral("the installation did not finish in time")
                                 : QStringLiteral("the installation ended with status %1").arg(result.exitCode);
    return PowerHelperRegistrationError{false, reason};
}

bool registerPowerHelper(PowerHelperRegistrar& registrar)
{
    PowerHelperServiceStatus status = registrar.status();
    const bool registering
        = status == PowerHelperServiceStatus::notRegistered || status == PowerHelperServiceStatus::notFound;
    if (registering) {
        if (const std::optional<PowerHelperRegistrationError> error = registrar.registerService()) {
            if (error->notInstalled)
                throw HelperError::notInstalled();
            if (error->approvalMissing
                || error->message.contains(QLatin1String("operation not permitted"), Qt::CaseInsensitive))
                return true;
            throw HelperError::installFailed(error->message);
        }
        status = registrar.status();
    }
    switch (status) {
    case PowerHelperServiceStatus::enabled:
        return false;
    case PowerHelperServiceStatus::requiresApproval:
        return true;
    case PowerHelperServiceStatus::notRegistered:
    case PowerHelperServiceStatus::notFound:
        // Only after a registration that went through.
        throw HelperError::installFailed(QStringLiteral("registered service is not enabled"));
    case PowerHelperServiceStatus::unknown:
        break;
    }
    throw HelperError::installFailed(QStringLiteral("unknown service status"));
}

} // namespace sorvi
