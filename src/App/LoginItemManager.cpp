/*
 * Makes the login setting real on disk: switching it on writes a desktop entry that starts the
 * running executable, switching it off deletes that entry. Registering finds the executable,
 * builds the entry text and writes it, ending with a log line at the first step that fails. No
 * state is held between calls, so both directions depend only on agreeing about the one entry
 * path.
 */
#include "App/LoginItemManager.h"

#include "Common/AppLog.h"
#include "Common/FileIO.h"
#include "platform/Locations.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace sorvi {
namespace {

void logError(const QString& description) { AppLog::write(QStringLiteral("LoginItemManager error: ") + description); }

QString runningExecutable()
{
    // applicationFilePath needs an application object; without one the kernel's link to the
    // running binary is read instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

bool register_()
{
    const QString executable = runningExecutable();
    if (executable.isEmpty()) {
        logError(QStringLiteral("the running executable could not be found"));
        return false;
    }
    const auto entry = LoginItemManager::desktopEntry(executable);
    if (!entry) {
        logError(QStringLiteral("the executable path cannot be used in an autostart entry: ") + executable);
        return false;
    }
    QString error;
    if (!writeFileAtomically(LoginItemManager::autostartEntryPath(), entry->toUtf8(), &error)) {
        logError(error);
        return false;
    }
    return true;
}

bool unregister()
{
    QFile file(LoginItemManager::autostartEntryPath());
    // An entry that is already gone counts as success, so switching off twice logs nothing.
    if (!file.exists())
        return true;
    if (!file.remove()) {
        logError(file.errorString());
        return false;
    }
    return true;
}

} // namespace

QString LoginItemManager::autostartEntryPath()
{
    return platform::configHomeDirectory() + QStringLiteral("/autostart/ink.talvo.sorvimusic.desktop");
}

std::optional<QString> LoginItemManager::execValue(const QString& executable)
{
    if (executable.isEmpty() || executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        return std::nullopt;
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : executable)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString value;
    if (needsQuotes) {
        value = QStringLiteral("\"");
        for (QChar c : executable) {
            // Inside double quotes these four characters need a backslash, which the string
            // escapes below then double: /opt/a $b becomes "/opt/a \$b" here and "/opt/a \\$b" in
            // the file.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                value += QLatin1Char('\\');
            value += c;
        }
        value += QLatin1Char('"');
    } else {
        value = executable;
    }
    // Field codes start with "%"; then the string-value escapes of the file.
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Backslashes are doubled before tabs are replaced; the other way round, the backslash of a
    // fresh \t would be doubled too.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return value;
}

std::optional<QString> LoginItemManager::desktopEntry(const QString& executable)
{
    const auto exec = execValue(executable);
    if (!exec)
        return std::nullopt;
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=Sorvi\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(*exec);
}

void LoginItemManager::apply(bool enabled)
{
    if (enabled)
        register_();
    else
        unregister();
}

} // namespace sorvi
