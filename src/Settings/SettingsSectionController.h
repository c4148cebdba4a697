#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// What every section of the settings window shares: typed reads of its keys
// with their table defaults, writes that store at once, and one changed()
// for any write of a watched key, whoever made it, so an open window follows
// edits made elsewhere. Main thread.
class SettingsSectionController : public QObject
{
    Q_OBJECT

public:
    platform::UserDefaults& defaults() const { return m_defaults; }

    bool boolSetting(const char* key) const;
    QString stringSetting(const char* key) const;
    void writeSetting(const char* key, const QVariant& value);

signals:
    void changed();

protected:
    SettingsSectionController(platform::UserDefaults& defaults, QSet<QString> watchedKeys, QObject* parent);
    // A watched key changed, before changed() is emitted.
    virtual void watchedKeyChanged(const QString& key) { Q_UNUSED(key); }

private:
    platform::UserDefaults& m_defaults;
    QSet<QString> m_watchedKeys;
};

// The keys of a section as a set of texts.
QSet<QString> settingKeySet(std::initializer_list<const char*> keys);

} // namespace sorvi
