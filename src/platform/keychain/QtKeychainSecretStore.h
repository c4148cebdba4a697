#pragma once

#include "platform/SecretStore.h"

#include <functional>

namespace sorvi::platform {

// Secrets in the desktop's secret service (the Secret Service on D-Bus, as
// served by GNOME Keyring or KWallet) through QtKeychain. QtKeychain queues
// its jobs in one process-wide executor, so every job of every store runs on
// one keychain thread; a caller's thread needs no event loop and blocks until
// the service answers or the time limit passes.
class QtKeychainSecretStore final : public SecretStore
{
public:
    explicit QtKeychainSecretStore(int timeoutMs = 120000);

    SecretReadResult read(const QString& service, const QString& account) override;
    qint32 update(const QString& service, const QString& account, const QByteArray& data) override;
    qint32 add(const QString& service, const QString& account, const QByteArray& data) override;
    qint32 remove(const QString& service, const QString& account) override;

private:
    using Done = std::function<void(SecretReadResult)>;
    // Runs start on the store's thread; start hands its answer to done once.
    SecretReadResult perform(const std::function<void(Done)>& start);
    SecretReadResult readNow(const QString& service, const QString& account);
    qint32 write(const QString& service, const QString& account, const QByteArray& data);

    int m_timeoutMs;
};

} // namespace sorvi::platform
