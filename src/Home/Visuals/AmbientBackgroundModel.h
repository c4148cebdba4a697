#pragma once

#include "Home/Visuals/AmbientWash.h"
#include "Home/Visuals/ArtworkProvider.h"
#include "Home/Visuals/DelayedCall.h"

#include <QObject>
#include <QUuid>

#include <optional>

namespace sorvi {

// The home window's background state: the wash shown at the bottom, the one
// fading in over it and the newest one waiting for its turn. At most one
// fade runs; requests during a fade replace each other in pending. Each
// preparation (download, blur) carries a token, and each fade a transition
// ID, so neither a late answer nor a late fade end can replace newer state.
class AmbientBackgroundModel : public QObject
{
    Q_OBJECT

public:
    static constexpr int fadeMilliseconds = 1200;

    AmbientBackgroundModel(ArtworkProvider& provider, AmbientWashRenderer& renderer, QObject* parent = nullptr);

    void setDelayedCall(DelayedCall call) { m_delayedCall = std::move(call); }

    // Only the item's URL matters.
    void setItem(const std::optional<ArtworkItem>& item);
    void setRenderActive(bool active);
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    void appear();
    void disappear();

    const Wash& base() const { return m_base; }
    const std::optional<Wash>& incoming() const { return m_incoming; }
    const std::optional<Wash>& pending() const { return m_pending; }
    bool isTransitioning() const { return m_isTransitioning; }
    bool renderActive() const { return m_renderActive; }

    void requestWash(const Wash& wash);

signals:
    // base or incoming changed; fadeStarted when incoming starts fading in.
    void washesChanged();
    void fadeStarted(int milliseconds);

private:
    void prepareWash();
    void renderWash(const QUrl& url, const QImage& artwork, const QUuid& token);
    void startWashTransition();
    void finishWashTransition(const QUuid& transitionID);

    ArtworkProvider& m_provider;
    AmbientWashRenderer& m_renderer;
    DelayedCall m_delayedCall;
    QUrl m_itemUrl;
    bool m_renderActive = false;
    bool m_reduceMotion = false;
    Wash m_base;
    std::optional<Wash> m_incoming;
    std::optional<Wash> m_pending;
    bool m_isTransitioning = false;
    QUuid m_preparationID = QUuid::createUuid();
    QUuid m_transitionID;
};

} // namespace sorvi
