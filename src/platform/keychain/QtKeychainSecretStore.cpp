/*
 * Turns QtKeychain's asynchronous jobs into blocking calls that return a status. Each operation
 * hands a starter function to one shared helper, which runs it on the keychain thread and waits
 * for the job's answer up to the timeout. Adding and updating read the entry first and then write
 * it, as two jobs with a timeout each, so one call can wait for twice that time. Calls must come
 * from other threads, since the keychain thread cannot wait for its own work.
 */
#include "platform/keychain/QtKeychainSecretStore.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <memory>

namespace sorvi::platform {
namespace {

// An error without a closer match becomes InternalComponent. Leaving out a default label lets the
// compiler warn when an enumerator is not handled.
qint32 statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretStatus::Success;
    case QKeychain::EntryNotFound:
        return SecretStatus::ItemNotFound;
    case QKeychain::AccessDeniedByUser:
        return SecretStatus::UserCanceled;
    case QKeychain::AccessDenied:
        return SecretStatus::AuthFailed;
    case QKeychain::NoBackendAvailable:
        return SecretStatus::NotAvailable;
    case QKeychain::NotImplemented:
        return SecretStatus::Unimplemented;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return SecretStatus::InternalComponent;
}

// The answer of one job, shared with the waiting caller; a caller that gave up
// leaves it to the job.
struct Pending
{
    // The result is written before the release and read after a successful acquire, so the
    // semaphore orders the two threads without a lock.
    QSemaphore ready;
    SecretReadResult result;
};

// Settings shared by the read, write and delete jobs. A job deletes itself once finished, so no
// caller frees it, and with the insecure fallback off a missing backend ends in an error, not in
// plain-text storage.
template <typename JobType> JobType* prepared(JobType* job, const QString& account)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// The thread every keychain job runs on; it lives as long as the process, as
// QtKeychain's executor does.
QObject* keychainContext()
{
    // Initialising a static runs once even when several threads arrive together. The object is
    // made without a parent, as moving it to another thread requires.
    static QObject* context = [] {
        auto* thread = new QThread();
        thread->setObjectName(QStringLiteral("SecretStore"));
        auto* object = new QObject();
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

} // namespace

QtKeychainSecretStore::QtKeychainSecretStore(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{ }

SecretReadResult QtKeychainSecretStore::perform(const std::function<void(Done)>& start)
{
    QObject* context = keychainContext();
    Q_ASSERT(QThread::currentThread() != context->thread());
    auto pending = std::make_shared<Pending>();
    // Both captures are copies, because the caller may have timed out and returned before this
    // runs.
    QMetaObject::invokeMethod(context, [start, pending] {
        start([pending](SecretReadResult result) {
            pending->result = std::move(result);
            pending->ready.release();
        });
    });
    // A timeout ends the wait but not the job, so a write reported as InternalComponent may still
    // take effect later. A negative timeout waits without limit.
    if (!pending->ready.tryAcquire(1, m_timeoutMs))
        return {SecretStatus::InternalComponent, {}};
    return pending->result;
}

SecretReadResult QtKeychainSecretStore::readNow(const QString& service, const QString& account)
{
    return perform([service, account](Done done) {
        auto* job = prepared(new QKeychain::ReadPasswordJob(service), account);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* finished) {
            const auto* reader = static_cast<QKeychain::ReadPasswordJob*>(finished);
            const qint32 status = statusOf(finished->error());
            // Data goes along with success alone; on any other status the caller gets an empty
            // array.
            done({status, status == SecretStatus::Success ? reader->binaryData() : QByteArray()});
        });
        job->start();
    });
}

qint32 QtKeychainSecretStore::write(const QString& service, const QString& account, const QByteArray& data)
{
    return perform([service, account, data](Done done) {
        auto* job = prepared(new QKeychain::WritePasswordJob(service), account);
        job->setBinaryData(data);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* finished) {
            done({statusOf(finished->error()), {}});
        });
        job->start();
    }).status;
}

SecretReadResult QtKeychainSecretStore::read(const QString& service, const QString& account)
{
    return readNow(service, account);
}

qint32 QtKeychainSecretStore::update(const QString& service, const QString& account, const QByteArray& data)
{
    // The secret service only knows "store"; an update must not create.
    const SecretReadResult existing = readNow(service, account);
    // A missing entry ends here as ItemNotFound, and a refused or failed read ends with its own
    // status, before anything is written.
    if (existing.status != SecretStatus::Success)
        return existing.status;
    return write(service, account, data);
}

qint32 QtKeychainSecretStore::add(const QString& service, const QString& account, const QByteArray& data)
{
    const SecretReadResult existing = readNow(service, account);
    if (existing.status == SecretStatus::Success)
        return SecretStatus::DuplicateItem;
    // Nothing but a definite "not found" lets the write go ahead. After a timeout or a denied read
    // an entry may well exist, and storing would overwrite it.
    if (existing.status != SecretStatus::ItemNotFound)
        return existing.status;
    return write(service, account, data);
}

qint32 QtKeychainSecretStore::remove(const QString& service, const QString& account)
{
    // Unlike adding and updating, this needs no read first: the job's own error, translated, is
    // the answer.
    return perform([service, account](Done done) {
        auto* job = prepared(new QKeychain::DeletePasswordJob(service), account);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* finished) {
            done({statusOf(finished->error()), {}});
        });
        job->start();
    }).status;
}

} // namespace sorvi::platform
