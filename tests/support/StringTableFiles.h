#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace sorvi::test {

// One language's default string table as it is shipped: the raw values by
// key (a text, or an object of plural forms), its fragments merged.
struct StringTableFile
{
    QJsonObject entries;
    // Files that do not read as JSON objects, and keys two fragments give
    // different values: which one wins depends on the order files are read.
    QStringList faults;
};

inline QString shippedLanguageFolder(const QString& code)
{
    return QStringLiteral(SORVI_TEST_RESOURCES_DIR "/lproj/") + code + QStringLiteral(".lproj");
}

inline StringTableFile readStringTable(const QString& folder)
{
    StringTableFile table;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(
             {QStringLiteral("Localizable.json"), QStringLiteral("Localizable.*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            table.faults.append(name + QStringLiteral(": cannot be read"));
            continue;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (!document.isObject()) {
            table.faults.append(name + QStringLiteral(": not a JSON object (") + error.errorString() + u')');
            continue;
        }
        const QJsonObject fragment = document.object();
        for (auto it = fragment.constBegin(); it != fragment.constEnd(); ++it) {
            if (table.entries.contains(it.key()) && table.entries.value(it.key()) != it.value())
                table.faults.append(it.key() + QStringLiteral(": differs between fragments (") + name + u')');
            table.entries.insert(it.key(), it.value());
        }
    }
    return table;
}

} // namespace sorvi::test
