#pragma once

#include "DamageRepair/Window/DamageRepairWindowController.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace sorvi {

// The open repair windows by session key: opening a key that is open
// refreshes and brings forward that window instead of making a second one.
// Holds its controllers until their windows close.
class DamageRepairWindowCoordinator : public QObject
{
    Q_OBJECT

public:
    // Builds the window and its controller for a session, not shown yet.
    using WindowFactory = std::function<DamageRepairWindowController*(std::unique_ptr<DamageRepairWindowSession>)>;

    static DamageRepairWindowCoordinator& shared();

    explicit DamageRepairWindowCoordinator(QObject* parent = nullptr);
    ~DamageRepairWindowCoordinator() override;

    void setWindowFactory(WindowFactory factory) { m_factory = std::move(factory); }
    bool canPresentWindows() const { return bool(m_factory); }

    DamageRepairWindowController* controller(const QString& key) const { return m_controllers.value(key); }
    bool isOpen(const QString& key) const { return m_controllers.contains(key); }
    bool hasOpenWindows() const { return !m_controllers.isEmpty(); }
    QStringList openKeys() const { return m_controllers.keys(); }

    // The metadata repair window: brought forward when open, else opened
    // on its own library scan.
    void openMetadataRepairWindow();
    // The openers' pattern: an open key takes the request's candidates and
    // loading flag and comes forward; otherwise a new window is made,
    // registered and brought forward. False when no window can be made.
    bool open(DamageRepairWindowSession::Request request);
    // Registers the controller under the key; its close forgets it.
    void registerController(const QString& key, DamageRepairWindowController* controller);
    // Drops the key's entry when the closing controller is the registered one
    // (or both are gone); a newer window under the key stays.
    void forgetController(const QString& key, const QPointer<DamageRepairWindowController>& closing);

private:
    DamageRepairWindowController* present(DamageRepairWindowSession::Request request);

    WindowFactory m_factory;
    QHash<QString, DamageRepairWindowController*> m_controllers;
};

} // namespace sorvi
