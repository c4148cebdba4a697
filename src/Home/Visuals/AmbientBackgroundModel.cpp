#include "Home/Visuals/AmbientBackgroundModel.h"

#include <QPointer>
#include <QTimer>

namespace sorvi {

AmbientBackgroundModel::AmbientBackgroundModel(
    ArtworkProvider& provider, AmbientWashRenderer& renderer, QObject* parent)
    : QObject(parent)
    , m_provider(provider)
    , m_renderer(renderer)
{
    m_delayedCall = [this](int ms, std::function<void()> work) { QTimer::singleShot(ms, this, std::move(work)); };
}

void AmbientBackgroundModel::setItem(const std::optional<ArtworkItem>& item)
{
    const QUrl url = artworkURL(item);
    if (url == m_itemUrl)
        return;
    m_itemUrl = url;
    prepareWash();
}

void AmbientBackgroundModel::setRenderActive(bool active)
{
    if (active == m_renderActive)
        return;
    m_renderActive = active;
    if (active)
        prepareWash();
    else
        m_preparationID = QUuid::createUuid();
}

void AmbientBackgroundModel::appear() { prepareWash(); }

void AmbientBackgroundModel::disappear() { m_preparationID = QUuid::createUuid(); }

void AmbientBackgroundModel::prepareWash()
{
    if (!m_renderActive)
        return;
    const QUuid token = QUuid::createUuid();
    m_preparationID = token;
    if (m_itemUrl.isEmpty()) {
        requestWash(Wash{});
        return;
    }
    const Wash& latest = m_pending ? *m_pending : m_incoming ? *m_incoming : m_base;
    if (latest.url == m_itemUrl)
        return;
    const QUrl url = m_itemUrl;
    if (auto cached = m_provider.cachedImage(url)) {
        renderWash(url, *cached, token);
        return;
    }
    QPointer<AmbientBackgroundModel> self(this);
    m_provider.fetchArtwork(url, [self, url, token](const QImage& image) {
        if (self && !image.isNull() && self->m_preparationID == token)
            self->renderWash(url, image, token);
    });
}

void AmbientBackgroundModel::renderWash(const QUrl& url, const QImage& artwork, const QUuid& token)
{
    if (auto cached = m_renderer.cachedWash(url)) {
        if (m_preparationID == token)
            requestWash(Wash{url, *cached});
        return;
    }
    QPointer<AmbientBackgroundModel> self(this);
    m_renderer.renderAsync(url, artwork, this, [self, url, token](const QImage& wash) {
        if (self && !wash.isNull() && self->m_preparationID == token)
            self->requestWash(Wash{url, wash});
    });
}

void AmbientBackgroundModel::requestWash(const Wash& wash)
{
    const Wash& current = m_incoming ? *m_incoming : m_base;
    if (current.url == wash.url && current.image.isNull() == wash.image.isNull()) {
        m_pending.reset();
        return;
    }
    if (m_reduceMotion) {
        // Also ends a fade under way: its late finish must not bring back
        // the older wash.
        m_base = wash;
        m_incoming.reset();
        m_pending.reset();
        m_isTransitioning = false;
        m_transitionID = QUuid();
        emit washesChanged();
        return;
    }
    m_pending = wash;
    if (!m_isTransitioning)
        startWashTransition();
}

void AmbientBackgroundModel::startWashTransition()
{
    if (!m_pending)
        return;
    const Wash wash = *m_pending;
    m_pending.reset();
    if (wash == m_base)
        return;
    m_isTransitioning = true;
    m_incoming = wash;
    m_transitionID = QUuid::createUuid();
    const QUuid transitionID = m_transitionID;
    emit washesChanged();
    emit fadeStarted(fadeMilliseconds);
    QPointer<AmbientBackgroundModel> self(this);
    m_delayedCall(fadeMilliseconds, [self, transitionID] {
        if (self)
            self->finishWashTransition(transitionID);
    });
}

void AmbientBackgroundModel::finishWashTransition(const QUuid& transitionID)
{
    if (transitionID != m_transitionID || !m_incoming)
        return;
    m_base = *m_incoming;
    m_incoming.reset();
    m_isTransitioning = false;
    m_transitionID = QUuid();
    emit washesChanged();
    if (m_pending) {
        const Wash next = *m_pending;
        requestWash(next);
    }
}

} // namespace sorvi
