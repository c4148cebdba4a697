#include "MusicHost/ScriptHost.h"

#include "MusicHost/MusicLibraryIndex.h"
#include "MusicHost/ScriptHostNatives.h"
#include "MusicHost/TrackTags.h"
#include "platform/FileSafety.h"
#include "platform/Locations.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sorvi::musichost {
namespace {

QString resourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The script host lacks its resource %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += written;
    }
}

} // namespace

ScriptHostNatives::ScriptHostNatives(QJSEngine* engine, ScriptHost::LibraryOpener opener)
    : m_engine(engine)
    , m_opener(std::move(opener))
{ }

QStringList ScriptHostNatives::trackProperties() const
{
    QStringList names{QStringLiteral("id"), QStringLiteral("persistentID"), QStringLiteral("class"),
        QStringLiteral("dateAdded"), QStringLiteral("location")};
    for (const TagProperty& property : tagProperties())
        names.append(QLatin1String(property.name));
    return names;
}

QString ScriptHostNatives::openLibrary()
{
    if (m_index)
        return {};
    try {
        m_index = &m_opener();
    } catch (const MusicLibraryIndexError& error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

QString ScriptHostNatives::libraryPersistentID() const { return m_index ? m_index->libraryPersistentID() : QString(); }

QJSValue ScriptHostNatives::fail(const QString& error)
{
    m_engine->throwError(QJSValue::GenericError, error);
    return {};
}

QJSValue ScriptHostNatives::column(const QString& property)
{
    try {
        return m_engine->toScriptValue(m_index->column(property));
    } catch (const MusicLibraryIndexError& error) {
        return fail(QString::fromStdString(error.what()));
    }
}

QJSValue ScriptHostNatives::trackColumn(const QString& property)
{
    QList<qint64> ids;
    QVariantList values;
    try {
        values = m_index->column(property, &ids);
    } catch (const MusicLibraryIndexError& error) {
        return fail(QString::fromStdString(error.what()));
    }
    if (!m_trackIDs) {
        m_trackIDs = ids;
    } else if (ids != *m_trackIDs) {
        // Another program's scan added or dropped tracks meanwhile.
        QHash<qint64, qsizetype> rows;
        rows.reserve(ids.size());
        for (qsizetype row = 0; row < ids.size(); ++row)
            rows.insert(ids.at(row), row);
        QVariantList aligned;
        aligned.reserve(m_trackIDs->size());
        for (const qint64 id : std::as_const(*m_trackIDs)) {
            const auto row = rows.constFind(id);
            aligned.append(row == rows.cend() ? QVariant::fromValue(nullptr) : values.at(*row));
        }
        values = aligned;
    }
    return m_engine->toScriptValue(values);
}

QVariantList ScriptHostNatives::playlists()
{
    QVariantList list;
    try {
        for (const QVariantMap& playlist : m_index->playlists())
            list.append(playlist);
    } catch (const MusicLibraryIndexError& error) {
        fail(QString::fromStdString(error.what()));
    }
    return list;
}

QJSValue ScriptHostNatives::makePlaylist(const QString& name)
{
    QJSValue answer = m_engine->newObject();
    try {
        m_index->makePlaylist(name);
        answer.setProperty(QStringLiteral("ok"), true);
    } catch (const MusicLibraryIndexError& error) {
        answer.setProperty(QStringLiteral("ok"), false);
        answer.setProperty(QStringLiteral("error"), QString::fromStdString(error.what()));
    }
    return answer;
}

QJSValue ScriptHostNatives::addToPlaylist(const QString& name, double trackID)
{
    QJSValue answer = m_engine->newObject();
    try {
        m_index->addToPlaylist(name, qint64(trackID));
        answer.setProperty(QStringLiteral("ok"), true);
    } catch (const MusicLibraryIndexError& error) {
        answer.setProperty(QStringLiteral("ok"), false);
        answer.setProperty(QStringLiteral("error"), QString::fromStdString(error.what()));
    }
    return answer;
}

QJSValue ScriptHostNatives::setProperty(double id, const QString& property, const QJSValue& value)
{
    QVariant given;
    if (value.isBool())
        given = value.toBool();
    else if (value.isNumber())
        given = value.toNumber();
    else if (value.isString())
        given = value.toString();
    else if (!value.isNull() && !value.isUndefined())
        given = QVariant::fromValue(value.toVariant().toList()); // a list or an object: refused as a wrong type
    QJSValue answer = m_engine->newObject();
    try {
        const QVariantMap values = m_index->setTrackProperty(qint64(id), property, given);
        answer.setProperty(QStringLiteral("ok"), true);
        answer.setProperty(QStringLiteral("values"), m_engine->toScriptValue(values));
    } catch (const TrackWriteRefused& refused) {
        answer.setProperty(QStringLiteral("ok"), false);
        answer.setProperty(QStringLiteral("error"), QString::fromStdString(refused.what()));
        answer.setProperty(QStringLiteral("number"), refused.errorNumber());
    }
    return answer;
}

int ScriptHostNatives::openForUpdating(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
}

int ScriptHostNatives::flock(int fd, int operation) { return ::flock(fd, operation) == 0 ? 0 : -1; }

int ScriptHostNatives::writeData(int fd, const QByteArray& data)
{
    writeAll(fd, data);
    return int(data.size());
}

void ScriptHostNatives::closeFile(int fd)
{
    if (fd > 2)
        ::close(fd);
}

QJSValue ScriptHostNatives::base64Decode(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.size() % 4 != 0)
        return QJSValue(QJSValue::NullValue);
    return m_engine->toScriptValue(*decoded);
}

QJSValue ScriptHostNatives::utf8Decode(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(data);
    if (decoder.hasError())
        return QJSValue(QJSValue::NullValue);
    return text;
}

QByteArray ScriptHostNatives::utf8Encode(const QString& text) { return text.toUtf8(); }

bool ScriptHostNatives::writeFileAtomically(const QString& path, const QString& text)
{
    // As the application's own writes: never over a device or a pipe behind
    // a link, never a dangling link's target outside the data folder.
    const platform::ReplacementTarget target
        = platform::replacementTarget(path, platform::dataHomeDirectory() + QStringLiteral("/Sorvi"));
    if (target.refused()) {
        writeAll(2, (QStringLiteral("Nothing written: ") + target.refusal + QLatin1Char('\n')).toUtf8());
        return false;
    }
    QSaveFile file(target.path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
}

void ScriptHostNatives::writeStandardError(const QString& text) { writeAll(2, text.toUtf8()); }

void ScriptHostNatives::delay(double seconds)
{
    if (seconds > 0)
        QThread::usleep(static_cast<unsigned long>(std::min(seconds, 86400.0) * 1e6));
}

void ScriptHostNatives::exit(int status)
{
    // What was written to standard output stays written: it went out
    // unbuffered.
    std::_Exit(status);
}

ScriptHost::ScriptHost(LibraryOpener opener)
    : m_natives(new ScriptHostNatives(&m_engine, std::move(opener)))
{
    m_natives->setParent(&m_engine);
    // The shared scripts are CommonJS modules; conventions.js needs nothing.
    auto module = [this](const QString& name) {
        const QJSValue factory
            = m_engine.evaluate(QStringLiteral("(function (exports, require, module, __filename, __dirname) {")
                    + resourceText(QStringLiteral(":/MusicHost/") + name) + QStringLiteral("\n})"),
                name);
        if (factory.isError())
            qFatal("The script host's %s does not load: %s", qPrintable(name), qPrintable(factory.toString()));
        return factory;
    };
    QJSValue conventions = m_engine.newObject();
    conventions.setProperty(QStringLiteral("exports"), m_engine.newObject());
    module(QStringLiteral("conventions.js"))
        .call({conventions.property(QStringLiteral("exports")), QJSValue(), conventions});
    const QJSValue host
        = m_engine.evaluate(resourceText(QStringLiteral(":/MusicHost/host.js")), QStringLiteral("host.js"));
    if (host.isError())
        qFatal("The script host's host.js does not load: %s", qPrintable(host.toString()));
    const QJSValue installed = host.call({m_engine.newQObject(m_natives),
        conventions.property(QStringLiteral("exports")), module(QStringLiteral("model.js"))});
    if (installed.isError())
        qFatal("The script host's own scripts do not start: %s", qPrintable(installed.toString()));
    m_host = installed;
}

ScriptHost::~ScriptHost() = default;

ScriptHost::Outcome ScriptHost::run(const QString& program, const QStringList& arguments)
{
    m_host.property(QStringLiteral("install")).call();
    // Evaluated as global code, so its declarations (run among them) are
    // globals as the tool makes them. A thrown value leaves a stack trace;
    // a syntax error is an error object with none.
    QStringList trace;
    const QJSValue result = m_engine.evaluate(program, QStringLiteral("script"), 1, &trace);
    const QJSValue answer = !trace.isEmpty() || result.isError()
        ? m_host.property(QStringLiteral("fail")).call({result})
        : m_host.property(QStringLiteral("finish"))
              .call(
                  {result, m_engine.globalObject().property(QStringLiteral("run")), m_engine.toScriptValue(arguments)});
    Outcome outcome;
    const QJSValue printed = answer.property(QStringLiteral("printed"));
    const QJSValue error = answer.property(QStringLiteral("error"));
    if (error.isString()) {
        outcome.error = error.toString();
        outcome.status = 1;
    } else if (printed.isString()) {
        outcome.printed = printed.toString();
        outcome.hasResult = true;
    }
    return outcome;
}

} // namespace sorvi::musichost
