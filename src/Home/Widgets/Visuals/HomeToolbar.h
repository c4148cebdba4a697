#pragma once

#include "Home/Visuals/HomeToolbarModel.h"

#include <QAbstractButton>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace sorvi {

class HomeToolbarGroup;

// One icon button: a symbol (or a small spinner while busy) 38 × 32, dimmed
// when disabled, shrinking slightly while pressed.
class HomeToolbarButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit HomeToolbarButton(QWidget* parent = nullptr);
    void setSpec(const HomeToolbarButtonSpec& spec);
    const HomeToolbarButtonSpec& spec() const { return m_spec; }
    double pressScale() const { return m_scale; }
    bool isSpinning() const { return m_spinner.isActive(); }
    QSize sizeHint() const override { return {38, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncSpinner();
    void animateScale(double target);

    HomeToolbarButtonSpec m_spec;
    QVariantAnimation m_press;
    double m_scale = 1;
    QTimer m_spinner;
    int m_spinnerStep = 0;
};

// A capsule of buttons with the hover lens gliding behind them.
class HomeToolbarGroup : public QWidget
{
    Q_OBJECT

public:
    explicit HomeToolbarGroup(QWidget* parent = nullptr);
    void addButton(HomeToolbarButton* button);
    const HomeToolbarLens& lens() const { return m_lens; }
    QRectF shownLensRect() const { return m_shownRect; }
    double lensOpacity() const { return m_opacity; }
    // Re-reads the buttons' frames and enabled states.
    void updateItemFrames();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(const HomeToolbarLens::Update& update);

    QList<HomeToolbarButton*> m_buttons;
    HomeToolbarLens m_lens;
    QVariantAnimation m_slide;
    QVariantAnimation m_fade;
    QRectF m_shownRect;
    double m_opacity = 0;
};

// The home window's icon toolbar: regroup, metadata repair and history;
// help and settings. The home window binds the state setters and signals.
class HomeToolbar : public QWidget
{
    Q_OBJECT

public:
    explicit HomeToolbar(QWidget* parent = nullptr);

    void setRunning(bool running);
    void setHistoryDisabled(bool disabled);
    void setRegroupRunning(bool running);

    HomeToolbarButton* button(HomeToolbarAction action) const;
    HomeToolbarGroup* group(int index) const { return m_groups.value(index); }

signals:
    void triggerRegroupRequested();
    void metadataRepairRequested();
    void historyRequested();
    void helpRequested();
    void settingsRequested();

private:
    void refresh();

    bool m_running = false;
    bool m_historyDisabled = false;
    bool m_regroupRunning = false;
    QList<HomeToolbarGroup*> m_groups;
    QList<HomeToolbarButton*> m_buttons;
};

} // namespace sorvi
