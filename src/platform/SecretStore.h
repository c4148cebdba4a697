#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

namespace sorvi::platform {

// Status codes of secret operations. They keep the values of the keychain
// status codes the credential errors show, so a status reads the same on
// every platform.
namespace SecretStatus {
inline constexpr qint32 Success = 0;
inline constexpr qint32 ItemNotFound = -25300;
inline constexpr qint32 DuplicateItem = -25299;
inline constexpr qint32 AuthFailed = -25293;
inline constexpr qint32 NotAvailable = -25291;
inline constexpr qint32 UserCanceled = -128;
inline constexpr qint32 Unimplemented = -4;
inline constexpr qint32 InternalComponent = -2070;
} // namespace SecretStatus

struct SecretReadResult
{
    qint32 status = SecretStatus::ItemNotFound;
    QByteArray data;
};

// One secret per (service, account). Every call blocks its caller until the
// store answers, so never call it on the GUI thread. Implementations never
// log the data.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    virtual SecretReadResult read(const QString& service, const QString& account) = 0;
    // Replaces the data of an existing item; ItemNotFound when there is none.
    virtual qint32 update(const QString& service, const QString& account, const QByteArray& data) = 0;
    // Creates the item; DuplicateItem when it exists.
    virtual qint32 add(const QString& service, const QString& account, const QByteArray& data) = 0;
    // ItemNotFound when there is nothing to remove.
    virtual qint32 remove(const QString& service, const QString& account) = 0;
};

// Keeps secrets in memory; for tests and for a desktop without a secret
// service. A status can be forced to exercise failure paths.
class InMemorySecretStore final : public SecretStore
{
public:
    SecretReadResult read(const QString& service, const QString& account) override;
    qint32 update(const QString& service, const QString& account, const QByteArray& data) override;
    qint32 add(const QString& service, const QString& account, const QByteArray& data) override;
    qint32 remove(const QString& service, const QString& account) override;

    // Every following call answers status (Success restores normal work).
    void forceStatus(qint32 status);
    int callCount() const;

private:
    static QString keyOf(const QString& service, const QString& account);
    mutable QMutex m_mutex;
    QHash<QString, QByteArray> m_items;
    qint32 m_forced = SecretStatus::Success;
    int m_calls = 0;
};

// The process-wide store. Until the application installs one, every call
// answers NotAvailable. The installed object must outlive every use.
SecretStore& secretStore();
void setSecretStore(SecretStore* replacement);

} // namespace sorvi::platform
