#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// Where the power helper stands with the system's service manager, as this
// account sees it.
enum class PowerHelperServiceStatus {
    enabled, // its socket listens and this account may use it
    requiresApproval, // it listens, but this account is not in its group yet
    notRegistered, // its units are installed but its socket is not enabled
    notFound, // its units are not installed
    unknown, // something else sits where its socket belongs
};

// Why a registration did not go through.
struct PowerHelperRegistrationError
{
    // The administrator's approval is missing: the prompt was dismissed or
    // refused, or there is no way to ask for it here.
    bool approvalMissing = false;
    QString message;
    // Its units are not installed: nothing here can register it.
    bool notInstalled = false;
};

// Registers the power helper with the system. Both calls may block for long
// (registration waits for the administrator's password): never call them
// on the GUI thread.
class PowerHelperRegistrar
{
public:
    virtual ~PowerHelperRegistrar() = default;
    virtual PowerHelperServiceStatus status() = 0;
    // nullopt when the service was registered.
    virtual std::optional<PowerHelperRegistrationError> registerService() = 0;
    // The steps an administrator takes to allow the helper for this
    // account, as text to show; first its installation when it is not
    // installed yet.
    virtual QString installInstructions(bool installFirst) const = 0;
};

// The helper's systemd units: status from its socket and its unit files;
// registration enables the socket and adds the account to the helper's
// group through polkit (pkexec), when pkexec is there.
class SystemPowerHelperRegistrar final : public PowerHelperRegistrar
{
public:
    static constexpr auto SocketUnit = "ink.talvo.sorvimusic.powerhelper.socket";
    static constexpr auto Group = "sorvi-power";

    struct Config
    {
        QString socketPath; // empty: the client's
        QStringList unitDirectories; // empty: systemd's system unit folders
        QString pkexec; // empty: pkexec found on the PATH
        QString userName; // empty: this account's
        int timeoutMs = 10 * 60 * 1000; // the administrator may take a while
        // Where "cmake --install" runs; empty: the build folder this program
        // runs from, when it runs from one.
        QString buildFolder;
    };

    SystemPowerHelperRegistrar();
    explicit SystemPowerHelperRegistrar(Config config);

    PowerHelperServiceStatus status() override;
    std::optional<PowerHelperRegistrationError> registerService() override;
    QString installInstructions(bool installFirst) const override;

    // The script the administrator's prompt runs; its one argument is the
    // account to add to the helper's group.
    static QString installScript();

private:
    Config m_config;
};

// Registers the helper when it is not yet, and answers whether the user
// still needs the administrator's approval (true) or the helper is enabled
// (false). Throws SorviPowerHelperClient::HelperError: notInstalled when its
// units are not on this computer, installFailed otherwise. Blocks: never on
// the GUI thread.
bool registerPowerHelper(PowerHelperRegistrar& registrar);

} // namespace sorvi
