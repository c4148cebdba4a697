#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"

#include "Common/AppLog.h"

namespace sorvi {

DamageRepairWindowCoordinator& DamageRepairWindowCoordinator::shared()
{
    static DamageRepairWindowCoordinator* coordinator = new DamageRepairWindowCoordinator;
    return *coordinator;
}

DamageRepairWindowCoordinator::DamageRepairWindowCoordinator(QObject* parent)
    : QObject(parent)
{ }

DamageRepairWindowCoordinator::~DamageRepairWindowCoordinator() { qDeleteAll(m_controllers); }

DamageRepairWindowController* DamageRepairWindowCoordinator::present(DamageRepairWindowSession::Request request)
{
    if (!m_factory) {
        AppLog::write(QStringLiteral("[DamageRepair] No window can be shown for %1.").arg(request.key));
        return nullptr;
    }
    const QString key = request.key;
    DamageRepairWindowController* controller
        = m_factory(std::make_unique<DamageRepairWindowSession>(std::move(request)));
    if (!controller)
        return nullptr;
    QPointer<DamageRepairWindowCoordinator> self(this);
    QPointer<DamageRepairWindowController> closing(controller);
    controller->didClose = [self, key, closing] {
        if (self)
            self->forgetController(key, closing);
    };
    registerController(key, controller);
    controller->focus();
    return controller;
}

void DamageRepairWindowCoordinator::openMetadataRepairWindow()
{
    const QString key = QString::fromLatin1(DamageRepairWindowSession::MetadataRepairKey);
    if (DamageRepairWindowController* open = controller(key)) {
        open->focus();
        return;
    }
    auto request = DamageRepairWindowSession::requestForKey(key);
    request->isLoading = true;
    if (DamageRepairWindowController* created = present(std::move(*request)))
        created->session().startScan();
}

bool DamageRepairWindowCoordinator::open(DamageRepairWindowSession::Request request)
{
    if (DamageRepairWindowController* open = controller(request.key)) {
        open->session().setCandidates(request.candidates);
        open->session().setLoading(request.isLoading);
        open->session().setScanError(request.scanError);
        open->focus();
        return true;
    }
    return present(std::move(request)) != nullptr;
}

void DamageRepairWindowCoordinator::registerController(const QString& key, DamageRepairWindowController* controller)
{
    // A controller it replaces lives on until its own window closes.
    m_controllers.insert(key, controller);
}

void DamageRepairWindowCoordinator::forgetController(
    const QString& key, const QPointer<DamageRepairWindowController>& closing)
{
    if (!closing)
        return;
    const auto found = m_controllers.constFind(key);
    if (found != m_controllers.cend() && *found == closing.data())
        m_controllers.remove(key);
    // Still inside the window's own close: deleted once that returns. One
    // that a newer window replaced is no longer in the table either.
    closing->deleteLater();
}

} // namespace sorvi
