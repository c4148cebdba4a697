#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace sorvi::platform {

// A typed key-value settings domain persisted as one JSON file per domain in
// $XDG_CONFIG_HOME/Sorvi/<domain>.json. Each value keeps its type (Bool, Int,
// Double, String, Data, array, dictionary), so an absent key, an Int and a
// Double of the same number stay distinct. Every change is written atomically
// and announced through valueChanged. Thread-safe.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    static constexpr auto StandardDomain = "ink.talvo.sorvimusic";
    // Far above any real settings file; a larger one is kept aside as damaged.
    static constexpr qint64 MaxFileBytes = qint64(64) << 20;

    // The process-wide instance of a domain (created on first use), or the
    // instance a test installed for it.
    static UserDefaults& standard();
    static UserDefaults& suite(const QString& domain);
    static void setSharedOverride(const QString& domain, UserDefaults* defaults);

    // folder empty: the standard folder; inMemory: nothing is read or written.
    explicit UserDefaults(
        const QString& domain, const QString& folder = {}, bool inMemory = false, QObject* parent = nullptr);
    // Background saves still pending reach the file first.
    ~UserDefaults() override;

    QString domain() const { return m_domain; }
    QString filePath() const { return m_filePath; }

    // The stored value, else the registered default; invalid when neither.
    QVariant object(const QString& key) const;
    // True when a value is stored (registered defaults do not count).
    bool contains(const QString& key) const;

    // Lenient readers in the manner of the platform's defaults: numbers and
    // strings convert where they can; absent reads as false / 0 / nullopt.
    bool boolValue(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    double doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;

    // Strict readers: a value only when stored with exactly that type.
    std::optional<bool> storedBool(const QString& key) const;
    std::optional<qint64> storedInteger(const QString& key) const;
    std::optional<double> storedDouble(const QString& key) const;

    QVariantMap dictionaryRepresentation() const;

    // How a change reaches the file. Either way it reads back and is
    // announced at once; inBackground leaves the write (and its sync) to
    // the domain's own writer thread, for callers that must not wait on
    // the disk. A later save never loses to an earlier one.
    enum class Save { now, inBackground };
    // An invalid QVariant removes the key. Unsupported types are refused.
    bool set(const QString& key, const QVariant& value, Save save = Save::now);
    void remove(const QString& key);
    // Removes every stored key and the domain's file.
    void removePersistentDomain();
    void registerDefaults(const QVariantMap& defaults);

    // Normalises a QVariant to the stored types; invalid when unsupported.
    static QVariant normalized(const QVariant& value);

    // While one lives, changes are kept, read and announced at once as
    // always, but the file is written only when the last open batch ends:
    // once for the lot, replaced in one step as every save is.
    class Batch
    {
    public:
        explicit Batch(UserDefaults& defaults);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        UserDefaults& m_defaults;
    };

    // Replaces the file with its new content in one step (a seam for
    // tests); unset, the file is written atomically and synced.
    using FileWriter = std::function<bool(const QString& path, const QByteArray& data, QString* error)>;
    void setFileWriter(FileWriter writer);
    // Returns once the background saves asked for so far have been written.
    void waitForBackgroundSaves();

signals:
    void valueChanged(const QString& key);

private:
    void load();
    bool saveLocked();
    void saveInBackgroundLocked();
    QByteArray contentLocked() const;
    bool writeContent(const QByteArray& content, quint64 generation, const FileWriter& writer);
    void keepDamagedFileAside(const QString& reason);

    QString m_domain;
    QString m_filePath;
    bool m_inMemory;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    // Stored values of a kind this build cannot read, written back unchanged.
    QJsonObject m_unreadable;
    QVariantMap m_registered;
    int m_openBatches = 0;
    bool m_unsaved = false; // changed while a batch was open
    FileWriter m_fileWriter;
    quint64 m_generation = 0; // content taken for a write so far
    bool m_backgroundSaveQueued = false;
    std::unique_ptr<QThreadPool> m_writer;
    // Held while the file is written; the newest content written so far.
    QMutex m_writeMutex;
    quint64 m_writtenGeneration = 0;
};

} // namespace sorvi::platform
