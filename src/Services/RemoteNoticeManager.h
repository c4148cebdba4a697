#pragma once

#include <QDateTime>
#include <QObject>
#include <QVariantList>

namespace sorvi {

// Remote notices shown to the user. One instance per process: no check
// running, next check due at once, no notices. The notice feed is not part of
// this build yet, so refresh() fetches nothing and the list stays empty.
class RemoteNoticeManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(QDateTime nextCheckDate READ nextCheckDate NOTIFY nextCheckDateChanged)
    Q_PROPERTY(QVariantList notices READ notices NOTIFY noticesChanged)

public:
    static RemoteNoticeManager& shared();

    bool isChecking() const { return m_checking; }
    // Invalid: due at once.
    QDateTime nextCheckDate() const { return m_nextCheckDate; }
    QVariantList notices() const { return m_notices; }

    void refresh(const QDateTime& now, const QString& languageCode);

signals:
    void isCheckingChanged(bool checking);
    void nextCheckDateChanged(const QDateTime& date);
    void noticesChanged();

private:
    RemoteNoticeManager() = default;

    bool m_checking = false;
    QDateTime m_nextCheckDate;
    QVariantList m_notices;
};

} // namespace sorvi
