/*
 * Keeps the settings of a domain in memory and mirrors them to a JSON file. The constructor loads
 * the file into m_values and holds entries it cannot decode in m_unreadable; readers look in
 * m_values first, then in m_registered, which is not written out. A change is normalized, stored
 * under m_mutex and passed to writeContent, either on the calling thread or through a one-thread
 * pool. Methods ending in Locked need the caller to hold m_mutex, while writeContent takes
 * m_writeMutex itself and compares generation numbers so that older content cannot replace newer.
 * Signals go out after m_mutex is released.
 */
#include "platform/UserDefaults.h"

#include "platform/FileSafety.h"
#include "platform/Locations.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThreadPool>

#include <cmath>
#include <memory>

namespace sorvi::platform {
namespace {

// Beside a key, the value a new one replaced that could not be read.
constexpr auto ReplacedSuffix = ".replaced";

// Guards both tables below.
QMutex registryMutex;
// Borrowed pointers: whoever installs an override keeps ownership and must remove it before
// destroying the object.
QHash<QString, UserDefaults*> overrides;
// Owns its instances and drops none while the program runs, so references returned by suite stay
// valid.
QHash<QString, std::shared_ptr<UserDefaults>> sharedInstances;

// Wraps a value in an object with one member whose key names the type. The integer 5 becomes
// {"int": "5"} and the double 5.0 becomes {"double": 5}, which is how decode tells them apart.
QJsonValue encode(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return QJsonObject{{"bool", value.toBool()}};
    case QMetaType::LongLong:
        // Written as text because JSON numbers are commonly read as doubles, and a double cannot
        // hold 9007199254740993 exactly. The digits keep all 64 bits.
        return QJsonObject{{"int", QString::number(value.toLongLong())}};
    case QMetaType::Double:
        return QJsonObject{{"double", value.toDouble()}};
    case QMetaType::QString:
        return QJsonObject{{"string", value.toString()}};
    case QMetaType::QByteArray:
        return QJsonObject{{"data", QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(encode(element));
        return QJsonObject{{"array", array}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), encode(it.value()));
        return QJsonObject{{"dict", object}};
    }
    // Not reached for values from m_values: these come from normalized or decode, which yield only
    // the types above. A new stored type needs a case here, in decode and in normalized.
    default:
        return QJsonValue();
    }
}

// The inverse of encode. An empty result means the JSON is not in a form known here, and load then
// keeps the original entry instead of dropping it.
std::optional<QVariant> decode(const QJsonValue& json)
{
    // The single member is both type tag and payload, so a bare 5 or an object with two members is
    // rejected.
    if (!json.isObject() || json.toObject().size() != 1)
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QString tag = object.constBegin().key();
    const QJsonValue inner = object.constBegin().value();
    if (tag == u"bool" && inner.isBool())
        return QVariant(inner.toBool());
    if (tag == u"int" && inner.isString()) {
        bool ok = false;
        const qlonglong number = inner.toString().toLongLong(&ok);
        // Text that is no 64-bit integer, such as "9223372036854775808", is rejected rather than
        // clamped, so the original digits survive as an unreadable entry.
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    if (tag == u"double" && inner.isDouble())
        return QVariant(inner.toDouble());
    if (tag == u"string" && inner.isString())
        return QVariant(inner.toString());
    if (tag == u"data" && inner.isString())
        return QVariant(QByteArray::fromBase64(inner.toString().toLatin1()));
    if (tag == u"array" && inner.isArray()) {
        QVariantList list;
        for (const QJsonValue& element : inner.toArray()) {
            auto decoded = decode(element);
            // One undecodable element fails the whole array. A partly decoded list would lose that
            // element at the next save.
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (tag == u"dict" && inner.isObject()) {
        QVariantMap map;
        const QJsonObject dict = inner.toObject();
        for (auto it = dict.constBegin(); it != dict.constEnd(); ++it) {
            auto decoded = decode(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    // Reached for an unknown tag and for a known tag with the wrong payload, such as {"int": 5},
    // where the number is not text.
    return std::nullopt;
}

// The whole trimmed text must be a number: " 42 " gives 42, "3.9" gives 3 by way of the double,
// and "12abc" gives nothing.
std::optional<qint64> parseLeadingInteger(const QString& text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    // Tried before the double, which would round integers above 2^53.
    const qint64 integer = trimmed.toLongLong(&ok);
    if (ok)
        return integer;
    const double number = trimmed.toDouble(&ok);
    if (ok && std::isfinite(number))
        return static_cast<qint64>(number);
    return std::nullopt;
}

// The file's bytes for these values; unreadable entries are kept as they
// were read unless a value replaced them.
QByteArray fileContent(const QString& domain, const QVariantMap& values, const QJsonObject& unreadable)
{
    QJsonObject encoded;
    for (auto it = unreadable.constBegin(); it != unreadable.constEnd(); ++it) {
        // A key present in both maps is written once, with its value from values.
        if (!values.contains(it.key()))
            encoded.insert(it.key(), it.value());
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        encoded.insert(it.key(), encode(it.value()));
    const QJsonObject root{{"domain", domain}, {"values", encoded}};
    return QJsonDocument(root).toJson();
}

} // namespace

UserDefaults& UserDefaults::standard() { return suite(QString::fromLatin1(StandardDomain)); }

UserDefaults& UserDefaults::suite(const QString& domain)
{
    // Held through construction, which includes reading the file, so two threads asking for the
    // same new domain get one instance and one load.
    QMutexLocker lock(&registryMutex);
    if (UserDefaults* installed = overrides.value(domain))
        return *installed;
    // The first use inserts an empty pointer, filled just below.
    auto& shared = sharedInstances[domain];
    if (!shared)
        shared = std::make_shared<UserDefaults>(domain);
    return *shared;
}

void UserDefaults::setSharedOverride(const QString& domain, UserDefaults* defaults)
{
    // A null pointer uninstalls the override, and suite then returns the shared instance again.
    // References handed out earlier still point to whichever object they were taken from.
    QMutexLocker lock(&registryMutex);
    if (defaults)
        overrides.insert(domain, defaults);
    else
        overrides.remove(domain);
}

UserDefaults::UserDefaults(const QString& domain, const QString& folder, bool inMemory, QObject* parent)
    : QObject(parent)
    , m_domain(domain)
    , m_inMemory(inMemory)
{
    // A folder passed in is used as it is; only the standard location gets the subfolder.
    const QString directory = folder.isEmpty() ? configHomeDirectory() + QStringLiteral("/Sorvi") : folder;
    m_filePath = directory + QLatin1Char('/') + domain + QStringLiteral(".json");
    // Runs without m_mutex, as no other thread can know the object during construction.
    if (!m_inMemory)
        load();
}

// Queued saves capture this, so they must finish while the members still exist.
UserDefaults::~UserDefaults() { waitForBackgroundSaves(); }

void UserDefaults::waitForBackgroundSaves()
{
    // The pointer is copied under the lock but waited on without it: a queued save needs m_mutex
    // to copy the values, so waiting with the lock held would deadlock. The pool is not replaced
    // once created, so the pointer stays good.
    QThreadPool* writer = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        writer = m_writer.get();
    }
    if (writer)
        writer->waitForDone();
}

void UserDefaults::load()
{
    // What a write cut short by a kill left beside the file.
    for (const QString& leftover : removeInterruptedReplacements(m_filePath))
        qWarning("[UserDefaults] Removed %s left by an interrupted write", qPrintable(leftover));
    const BoundedRead read = readRegularFile(m_filePath, MaxFileBytes);
    // A domain never saved before simply starts empty.
    if (read.status == BoundedRead::Status::Missing)
        return;
    if (!read.ok()) {
        // Unreadable, not a file or far too large: out of the way before the
        // next save, so nothing the user had is overwritten.
        keepDamagedFileAside(read.error);
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(read.data, &error);
    // A parse error, a root that is no object and a missing "values" object all count as damage.
    // The "domain" member is not compared with m_domain.
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || !document.object().value(QStringLiteral("values")).isObject()) {
        keepDamagedFileAside(
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a defaults file"));
        return;
    }
    const QJsonObject values = document.object().value(QStringLiteral("values")).toObject();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // Entries are decoded one by one, so a single bad one does not cost the others.
        if (auto decoded = decode(it.value())) {
            m_values.insert(it.key(), *decoded);
        } else {
            // Kept as written and saved back until the key gets a new value.
            m_unreadable.insert(it.key(), it.value());
            qWarning("[UserDefaults] Kept unreadable value for %s in %s", qPrintable(it.key()), qPrintable(m_filePath));
        }
    }
}

void UserDefaults::keepDamagedFileAside(const QString& reason)
{
    QString error;
    // An empty result means the move failed, with the cause in error.
    const QString aside = moveAsideUniquely(m_filePath, QStringLiteral("damaged"), &error);
    if (!aside.isEmpty())
        qWarning("[UserDefaults] Kept damaged %s aside as %s (%s)", qPrintable(m_filePath), qPrintable(aside),
            qPrintable(reason));
    else
        qWarning("[UserDefaults] Damaged %s could not be moved aside (%s): %s", qPrintable(m_filePath),
            qPrintable(reason), qPrintable(error));
}

QByteArray UserDefaults::contentLocked() const { return fileContent(m_domain, m_values, m_unreadable); }

// Writes on the calling thread with m_mutex held, so other threads' readers and setters wait until
// the file is done. True also stands for nothing to do and for a write left to the end of a batch.
bool UserDefaults::saveLocked()
{
    if (m_inMemory)
        return true;
    if (m_openBatches > 0) {
        m_unsaved = true;
        return true;
    }
    // The number is taken under the same lock as the content, so a higher generation means a later
    // state of the values.
    return writeContent(contentLocked(), ++m_generation, m_fileWriter);
}

void UserDefaults::saveInBackgroundLocked()
{
    if (m_inMemory)
        return;
    if (m_openBatches > 0) {
        m_unsaved = true;
        return;
    }
    // A save still waiting takes the content as it is when it runs.
    if (m_backgroundSaveQueued)
        return;
    // Ten changes made before the task starts lead to one write holding the result of all ten.
    m_backgroundSaveQueued = true;
    if (!m_writer) {
        // Created at the first background save. With one thread, background saves run one after
        // another.
        m_writer = std::make_unique<QThreadPool>();
        m_writer->setMaxThreadCount(1);
    }
    m_writer->start([this] {
        QVariantMap values;
        QJsonObject unreadable;
        quint64 generation = 0;
        FileWriter writer;
        {
            // Shared copies: readers on other threads do not wait while the
            // content is encoded.
            QMutexLocker lock(&m_mutex);
            // Cleared in the same locked section that copies the values: a change before it is in
            // the copy, and a change after it queues a new save. Clearing it later could leave a
            // change unwritten.
            m_backgroundSaveQueued = false;
            // A batch was opened after this save was queued; its end does the writing instead.
            if (m_openBatches > 0) {
                m_unsaved = true;
                return;
            }
            values = m_values;
            unreadable = m_unreadable;
            generation = ++m_generation;
            writer = m_fileWriter;
        }
        // m_mutex is released by now, so a newer save may reach the file first. The generation
        // check in writeContent covers that.
        writeContent(fileContent(m_domain, values, unreadable), generation, writer);
    });
}

bool UserDefaults::writeContent(const QByteArray& content, quint64 generation, const FileWriter& writer)
{
    // Makes checking the generation and replacing the file one step. Say a background save took
    // generation 4 and another thread took 5 and wrote first: 4 is not above 5, so the older
    // content is dropped and the call still reports success.
    QMutexLocker lock(&m_writeMutex);
    // Newer content already replaced the file.
    if (generation <= m_writtenGeneration)
        return true;
    // The folder may not exist before the first save.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    if (writer) {
        QString error;
        if (!writer(m_filePath, content, &error)) {
            qWarning("[UserDefaults] Cannot write %s: %s", qPrintable(m_filePath), qPrintable(error));
            return false;
        }
        // Moves on only after a successful write, so a failed one does not make other content look
        // outdated.
        m_writtenGeneration = generation;
        return true;
    }
    // Through a link only to a regular file; a dangling link's target only
    // inside the settings folder.
    const ReplacementTarget target = replacementTarget(m_filePath, QFileInfo(m_filePath).absolutePath());
    if (target.refused()) {
        qWarning("[UserDefaults] Nothing written: %s", qPrintable(target.refusal));
        return false;
    }
    QSaveFile file(target.path);
    // The data goes to a temporary file that commit renames over the target, so a failure at any
    // of these steps leaves the previous file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0 || !file.commit()) {
        qWarning("[UserDefaults] Cannot write %s: %s", qPrintable(m_filePath), qPrintable(file.errorString()));
        return false;
    }
    m_writtenGeneration = generation;
    return true;
}

UserDefaults::Batch::Batch(UserDefaults& defaults)
    : m_defaults(defaults)
{
    QMutexLocker lock(&m_defaults.m_mutex);
    // A count rather than a flag, so batches can nest or overlap and only the last one to end
    // writes.
    ++m_defaults.m_openBatches;
}

UserDefaults::Batch::~Batch()
{
    QMutexLocker lock(&m_defaults.m_mutex);
    // The count must drop before saveLocked runs, which would otherwise see an open batch and only
    // set m_unsaved again. The write happens on the thread ending the batch, even for changes made
    // with inBackground.
    if (--m_defaults.m_openBatches == 0 && m_defaults.m_unsaved) {
        m_defaults.m_unsaved = false;
        m_defaults.saveLocked();
    }
}

void UserDefaults::setFileWriter(FileWriter writer)
{
    // The writer a pending save took is not called after it was replaced.
    waitForBackgroundSaves();
    QMutexLocker lock(&m_mutex);
    m_fileWriter = std::move(writer);
}

// Reduces integers to LongLong, floats to Double and containers to QVariantList or QVariantMap,
// recursively, so encode and the readers have few types to handle.
QVariant UserDefaults::normalized(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return value;
    case QMetaType::LongLong:
        return value;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QVariant(value.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // Above 9223372036854775807 a value does not fit LongLong and becomes a double:
        // 18446744073709551615 is kept as about 1.8446744073709552e19.
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return QVariant(value.toDouble());
        return QVariant(value.toLongLong());
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString& text : value.toStringList())
            list.append(text);
        return list;
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            const QVariant normalizedElement = normalized(element);
            // One unsupported element refuses the whole list, so a caller never finds it stored
            // with gaps.
            if (!normalizedElement.isValid())
                return {};
            list.append(normalizedElement);
        }
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        // A hash is turned into a map here as well, so both end up as the same stored type.
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            const QVariant normalizedElement = normalized(it.value());
            if (!normalizedElement.isValid())
                return {};
            map.insert(it.key(), normalizedElement);
        }
        return map;
    }
    default:
        return {};
    }
}

QVariant UserDefaults::object(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    // A stored value hides the registered one even when their types differ.
    if (it != m_values.constEnd())
        return *it;
    return m_registered.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

bool UserDefaults::boolValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        // "YES" and " True " read as true in any case. Other text must be a nonzero number, so "2"
        // is true while "on" is false.
        const QString text = value.toString().trimmed().toLower();
        if (text == u"yes" || text == u"true")
            return true;
        const auto number = parseLeadingInteger(text);
        return number && *number != 0;
    }
    default:
        return false;
    }
}

qint64 UserDefaults::integerValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        // Drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3. Infinity and NaN give 0.
        return std::isfinite(number) ? static_cast<qint64>(number) : 0;
    }
    case QMetaType::QString:
        return parseLeadingInteger(value.toString()).value_or(0);
    default:
        return 0;
    }
}

double UserDefaults::doubleValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
        return static_cast<double>(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        // The whole text has to be a number; "1.5 s" gives 0.
        return ok ? number : 0.0;
    }
    default:
        return 0.0;
    }
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        // Seventeen significant digits are enough to get the same double back, at the price of
        // longer text: 0.1 becomes "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    const QVariant value = object(key);
    if (value.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList result;
    for (const QVariant& element : value.toList()) {
        // One element of another type rejects the list, with no conversion of numbers. An empty
        // list passes and gives an empty result, distinct from an absent key.
        if (element.metaType().id() != QMetaType::QString)
            return std::nullopt;
        result.append(element.toString());
    }
    return result;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const
{
    const QVariant value = object(key);
    if (value.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<bool> UserDefaults::storedBool(const QString& key) const
{
    // Goes through object, so a registered default of type Bool is returned too. An integer 1 is
    // not taken as a bool.
    const QVariant value = object(key);
    if (value.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> UserDefaults::storedInteger(const QString& key) const
{
    const QVariant value = object(key);
    // normalized has turned the smaller integer types into LongLong, so a value set as a plain int
    // 5 is found here.
    if (value.metaType().id() != QMetaType::LongLong)
        return std::nullopt;
    return value.toLongLong();
}

std::optional<double> UserDefaults::storedDouble(const QString& key) const
{
    const QVariant value = object(key);
    if (value.metaType().id() != QMetaType::Double)
        return std::nullopt;
    return value.toDouble();
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&m_mutex);
    // Starts from the defaults and lets stored values overwrite them. Unreadable entries are left
    // out.
    QVariantMap result = m_registered;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

bool UserDefaults::set(const QString& key, const QVariant& value, Save save)
{
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    const QVariant stored = normalized(value);
    // Refused before anything changes, so the earlier value stays and no signal is sent.
    if (!stored.isValid()) {
        qWarning("[UserDefaults] Refused a value of type %s for %s", value.typeName(), qPrintable(key));
        return false;
    }
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_values.constFind(key);
        // The types are compared first because QVariant finds 1 and 1.0 equal, and changing
        // between them must be stored. An unchanged value causes neither a write nor a signal.
        // Registered defaults are not consulted, so setting a value equal to its default still
        // stores it.
        if (it != m_values.constEnd() && it->metaType() == stored.metaType() && *it == stored)
            return true;
        // An unreadable value (another version's, the user's) is not lost
        // when the key gets a new one: it stays in the file beside the key.
        if (it == m_values.constEnd() && m_unreadable.contains(key)) {
            m_unreadable.insert(key + QLatin1String(ReplacedSuffix), m_unreadable.take(key));
            qWarning("[UserDefaults] Replaced unreadable value for %s; the old one is kept as %s%s in %s",
                qPrintable(key), qPrintable(key), ReplacedSuffix, qPrintable(m_filePath));
        }
        m_values.insert(key, stored);
        if (save == Save::inBackground)
            saveInBackgroundLocked();
        else
            saveLocked();
    }
    // Sent without the lock: m_mutex is not recursive, so a directly connected slot that reads a
    // value would otherwise block forever.
    emit valueChanged(key);
    return true;
}

void UserDefaults::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        // A key that is not stored causes no write and no signal, even if it has a registered
        // default.
        if (!m_values.remove(key))
            return;
        saveLocked();
    }
    emit valueChanged(key);
}

void UserDefaults::removePersistentDomain()
{
    // No background save may bring the file back after it is gone.
    waitForBackgroundSaves();
    QStringList removed;
    {
        QMutexLocker lock(&m_mutex);
        // Noted before clearing, as the signals are sent only after the lock is released.
        removed = m_values.keys();
        m_values.clear();
        m_unreadable = {};
        // Otherwise the end of an open batch would write the file again. Registered defaults stay
        // in force.
        m_unsaved = false;
        if (!m_inMemory)
            QFile::remove(m_filePath);
    }
    for (const QString& key : removed)
        emit valueChanged(key);
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        // Unsupported values are skipped without a warning. A later call replaces the default for
        // the same key and leaves the others; no signal is sent.
        const QVariant stored = normalized(it.value());
        if (stored.isValid())
            m_registered.insert(it.key(), stored);
    }
}

} // namespace sorvi::platform
