#include "platform/SecretStore.h"

#include <atomic>

namespace sorvi::platform {
namespace {

class UnavailableSecretStore final : public SecretStore
{
public:
    SecretReadResult read(const QString&, const QString&) override { return {SecretStatus::NotAvailable, {}}; }
    qint32 update(const QString&, const QString&, const QByteArray&) override { return SecretStatus::NotAvailable; }
    qint32 add(const QString&, const QString&, const QByteArray&) override { return SecretStatus::NotAvailable; }
    qint32 remove(const QString&, const QString&) override { return SecretStatus::NotAvailable; }
};

UnavailableSecretStore unavailableStore;
std::atomic<SecretStore*> installed{nullptr};

} // namespace

QString InMemorySecretStore::keyOf(const QString& service, const QString& account)
{
    return service + QChar(0) + account;
}

SecretReadResult InMemorySecretStore::read(const QString& service, const QString& account)
{
    QMutexLocker locker(&m_mutex);
    ++m_calls;
    if (m_forced != SecretStatus::Success)
        return {m_forced, {}};
    const auto found = m_items.constFind(keyOf(service, account));
    if (found == m_items.constEnd())
        return {SecretStatus::ItemNotFound, {}};
    return {SecretStatus::Success, *found};
}

qint32 InMemorySecretStore::update(const QString& service, const QString& account, const QByteArray& data)
{
    QMutexLocker locker(&m_mutex);
    ++m_calls;
    if (m_forced != SecretStatus::Success)
        return m_forced;
    const auto found = m_items.find(keyOf(service, account));
    if (found == m_items.end())
        return SecretStatus::ItemNotFound;
    *found = data;
    return SecretStatus::Success;
}

qint32 InMemorySecretStore::add(const QString& service, const QString& account, const QByteArray& data)
{
    QMutexLocker locker(&m_mutex);
    ++m_calls;
    if (m_forced != SecretStatus::Success)
        return m_forced;
    const QString key = keyOf(service, account);
    if (m_items.contains(key))
        return SecretStatus::DuplicateItem;
    m_items.insert(key, data);
    return SecretStatus::Success;
}

qint32 InMemorySecretStore::remove(const QString& service, const QString& account)
{
    QMutexLocker locker(&m_mutex);
    ++m_calls;
    if (m_forced != SecretStatus::Success)
        return m_forced;
    return m_items.remove(keyOf(service, account)) ? SecretStatus::Success : SecretStatus::ItemNotFound;
}

void InMemorySecretStore::forceStatus(qint32 status)
{
    QMutexLocker locker(&m_mutex);
    m_forced = status;
}

int InMemorySecretStore::callCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

SecretStore& secretStore()
{
    SecretStore* store = installed.load();
    return store ? *store : unavailableStore;
}

void setSecretStore(SecretStore* replacement) { installed.store(replacement); }

} // namespace sorvi::platform
