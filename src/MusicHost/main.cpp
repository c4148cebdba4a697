// The music app's scripting layer on this platform: runs a
// JavaScript-for-Automation program (standard input, -e lines or a file)
// against the library of the user's music folders, as the system's script
// tool would against the Music app.
#include "MusicHost/MusicLibraryIndex.h"
#include "MusicHost/ScriptHost.h"
#include "platform/MusicLibraryLocations.h"
#include "platform/ParentWatch.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>

namespace {

int usage(const QString& message)
{
    std::fprintf(stderr, "osascript: %s\nusage: osascript [-l language] [-e statement | programfile | -]\n",
        message.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // An orphan would go on writing tracks without the application's lock;
    // its writes are safe to cut off at any point.
    sorvi::platform::endWithParent();
    QCoreApplication application(argc, argv);
    QString language = QStringLiteral("AppleScript");
    QStringList statements;
    std::optional<QString> file;
    QStringList arguments;
    const QStringList given = application.arguments().mid(1);
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QString& argument = given.at(i);
        if (file)
            arguments.append(argument);
        else if (argument == QLatin1String("-l") && i + 1 < given.size())
            language = given.at(++i);
        else if (argument == QLatin1String("-e") && i + 1 < given.size())
            statements.append(given.at(++i));
        else
            file = argument;
    }
    if (language != QLatin1String("JavaScript"))
        return usage(QStringLiteral("this host runs JavaScript for Automation only (-l JavaScript)"));

    QByteArray program;
    if (!statements.isEmpty()) {
        program = statements.join(QLatin1Char('\n')).toUtf8();
    } else {
        QFile input;
        const bool opened = file && *file != QLatin1String("-")
            ? (input.setFileName(*file), input.open(QIODevice::ReadOnly))
            : input.open(stdin, QIODevice::ReadOnly);
        if (!opened)
            return usage(QStringLiteral("cannot read the program: ") + input.errorString());
        program = input.readAll();
    }

    std::unique_ptr<sorvi::musichost::MusicLibraryIndex> index;
    sorvi::musichost::ScriptHost host([&]() -> sorvi::musichost::MusicLibraryIndex& {
        index = std::make_unique<sorvi::musichost::MusicLibraryIndex>(
            sorvi::platform::musicLibraryIndexPath(), sorvi::platform::musicLibraryFolders());
        index->open();
        index->scan();
        return *index;
    });
    const auto outcome = host.run(QString::fromUtf8(program), arguments);
    if (outcome.hasResult) {
        const QByteArray line = outcome.printed.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    if (!outcome.error.isEmpty()) {
        const QByteArray line = outcome.error.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    std::fflush(stdout);
    return outcome.status;
}
