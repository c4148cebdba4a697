#pragma once

#include <QObject>

namespace sorvi::platform {

// The desktop's accessibility display preferences the drawn visuals follow:
// reduce motion (no decorative animation), reduce transparency (solid fills
// instead of translucent ones) and increased contrast. Read and announced on
// the GUI thread.
class AccessibilityPreferences : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool reduceMotion() const = 0;
    virtual bool reduceTransparency() const = 0;
    virtual bool increaseContrast() const = 0;

signals:
    void changed();
};

// Preferences held in memory. The process starts with one that reads the
// SORVI_REDUCE_MOTION, SORVI_REDUCE_TRANSPARENCY and SORVI_INCREASE_CONTRAST
// environment switches ("1" turns one on); the desktop reader replaces it
// once the session bus answers. Tests use it as the fake.
class StaticAccessibilityPreferences : public AccessibilityPreferences
{
    Q_OBJECT

public:
    explicit StaticAccessibilityPreferences(QObject* parent = nullptr);
    static StaticAccessibilityPreferences* fromEnvironment(QObject* parent = nullptr);

    bool reduceMotion() const override { return m_reduceMotion; }
    bool reduceTransparency() const override { return m_reduceTransparency; }
    bool increaseContrast() const override { return m_increaseContrast; }

    void setReduceMotion(bool on);
    void setReduceTransparency(bool on);
    void setIncreaseContrast(bool on);

private:
    bool m_reduceMotion = false;
    bool m_reduceTransparency = false;
    bool m_increaseContrast = false;
};

// The process-wide preferences; tests install their own and restore with
// nullptr. Views connect to the instance they read, so install before
// creating them.
AccessibilityPreferences& accessibilityPreferences();
void setAccessibilityPreferences(AccessibilityPreferences* replacement);

} // namespace sorvi::platform
