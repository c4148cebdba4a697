#pragma once

#include <QList>
#include <QMap>
#include <QRectF>
#include <QString>

namespace sorvi {

enum class HomeToolbarAction { triggerRegroup, metadataRepair, history, help, settings };

// One icon button of the home toolbar as the current state makes it.
struct HomeToolbarButtonSpec
{
    int group = 0; // 0: quick actions, 1: window actions
    QString textKey; // tooltip and accessible name
    QString symbol;
    bool showsProgress = false;
    bool enabled = true;
    HomeToolbarAction action = HomeToolbarAction::help;

    friend bool operator==(const HomeToolbarButtonSpec&, const HomeToolbarButtonSpec&) = default;
};

// The five buttons, left to right. The regroup button is disabled during a
// run and, while a regroup runs, shows progress under its own key.
QList<HomeToolbarButtonSpec> homeToolbarButtons(bool isRunning, bool historyDisabled, bool regroupRunning);

struct HomeToolbarItemFrame
{
    QRectF rect;
    bool isEnabled = true;
    friend bool operator==(const HomeToolbarItemFrame&, const HomeToolbarItemFrame&) = default;
};

// The hover lens of one toolbar group: a highlight that glides between the
// enabled buttons under the pointer, fades in where it first appears and
// hides over disabled buttons. Only the pointer's x counts.
class HomeToolbarLens
{
public:
    enum class Change {
        none,
        hide, // fade out
        slide, // move to rect with a spring
        appear, // jump to rect, then fade in
    };
    struct Update
    {
        Change change = Change::none;
        bool animated = false;
        friend bool operator==(const Update&, const Update&) = default;
    };

    // Merges frames reported by the buttons (a later report wins).
    void report(const QMap<QString, HomeToolbarItemFrame>& frames);
    // Replaces every frame (the group's buttons as laid out now).
    void setItemFrames(const QMap<QString, HomeToolbarItemFrame>& frames) { m_frames = frames; }
    const QMap<QString, HomeToolbarItemFrame>& itemFrames() const { return m_frames; }

    Update pointerMoved(double x, bool reduceMotion);
    Update hoverEnded(bool reduceMotion);

    QRectF lensRect() const { return m_lensRect; }
    bool lensVisible() const { return m_lensVisible; }

private:
    QMap<QString, HomeToolbarItemFrame> m_frames;
    QRectF m_lensRect;
    bool m_lensVisible = false;
};

} // namespace sorvi
