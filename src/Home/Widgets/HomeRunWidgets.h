#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QVariantAnimation;

namespace sorvi {

// A thin determinate bar; accessible value in whole percent.
class RunProgressBar : public QWidget
{
    Q_OBJECT

public:
    explicit RunProgressBar(QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_progress; }
    QString accessibleValue() const;
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress = 0;
};

// A segment sweeping across the track while the amount of work is unknown.
class IndeterminateRunBar : public QWidget
{
    Q_OBJECT

public:
    explicit IndeterminateRunBar(QWidget* parent = nullptr);
    void setAnimating(bool animating);
    double phase() const { return m_phase; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restart();
    bool m_animating = false;
    double m_phase = 0;
    QVariantAnimation* m_sweep = nullptr;
};

// One line of text that shrinks its font down to a floor to fit its width,
// then truncates at its end; the full text stays in the tooltip.
class FittedLabel : public QLabel
{
    Q_OBJECT
    // Read by checks that look for cut texts without knowing this type.
    Q_PROPERTY(QString fullText READ fullText)
    Q_PROPERTY(bool showsAllText READ showsAllText)

public:
    explicit FittedLabel(double minimumScale, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    void setBaseFont(const QFont& font);
    // Whether the whole text shows, shrunk or not.
    bool showsAllText() const { return text() == m_fullText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    double m_minimumScale;
    QFont m_baseFont;
    QString m_fullText;
};

// The inputs of the progress summary.
struct HomeProgressState
{
    double current = 0;
    std::optional<QString> remainingText;
    int total = 0;
    bool isRunning = false;
    bool isPreparing = false;
    bool isUpToDate = false;
    QString preparationText;
    QString compactPreparationText;
    bool renderActive = false;
};

// The count large and "/ total" smaller on its baseline, at the left and
// centred in height. One text layout, made again only when a part changes.
class RunCountLine : public QWidget
{
    Q_OBJECT

public:
    explicit RunCountLine(QWidget* parent = nullptr);
    void setParts(
        const QString& count, const QString& total, int countPixels, int totalPixels, const QColor& countColor);
    QString countText() const { return m_count; }
    QString totalText() const { return m_total; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_count;
    QString m_total;
    int m_countPixels = 0;
    int m_totalPixels = 0;
    QColor m_countColor;
    QTextLayout m_layout;
};

// The count over the total, the bar and its caption, the preparation
// message, or the up-to-date message.
class HomeProgressSummary : public QWidget
{
    Q_OBJECT

public:
    explicit HomeProgressSummary(QWidget* parent = nullptr);
    void setState(const HomeProgressState& state);

    // The narrowest width that shows the headline whole, shrunk as far as it
    // may shrink.
    int neededWidth() const;

    static int displayedCount(double current, int total);
    static double barFraction(double current, int total, bool isUpToDate);

    RunCountLine* countLine() const { return m_count; }
    FittedLabel* messageLabel() const { return m_message; }
    QLabel* messageIcon() const { return m_messageIcon; }
    FittedLabel* captionLabel() const { return m_caption; }
    RunProgressBar* bar() const { return m_bar; }
    IndeterminateRunBar* sweepBar() const { return m_sweep; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateMessage();
    void fitCount();
    void placeHeadline();
    HomeProgressState m_state;
    QWidget* m_headline = nullptr;
    QWidget* m_messageBox = nullptr;
    RunCountLine* m_count = nullptr;
    QLabel* m_messageIcon = nullptr;
    FittedLabel* m_message = nullptr;
    QWidget* m_captionBox = nullptr;
    FittedLabel* m_caption = nullptr;
    RunProgressBar* m_bar = nullptr;
    IndeterminateRunBar* m_sweep = nullptr;
};

// Run, or Pause/Resume beside Stop. Ctrl+Return runs while Run shows.
class HomeTransportControls : public QWidget
{
    Q_OBJECT

public:
    explicit HomeTransportControls(QWidget* parent = nullptr);
    void setFlags(bool isRunning, bool isPaused, bool isFinalizing);
    QPushButton* runButton() const { return m_run; }
    QPushButton* pauseButton() const { return m_pause; }
    QPushButton* stopButton() const { return m_stop; }

signals:
    void runRequested();
    void pauseResumeRequested();
    void stopRequested();

private:
    struct Look
    {
        bool isPaused;
        bool isDisabled;
        QRgb primary;
        bool operator==(const Look&) const = default;
    };

    QPushButton* m_run = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_stop = nullptr;
    std::optional<Look> m_look;
};

// The rounded card of the settings rows.
class HomeSettingsGroup : public QWidget
{
    Q_OBJECT

public:
    explicit HomeSettingsGroup(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol, a title and a trailing value.
class HomeSettingRow : public QWidget
{
    Q_OBJECT

public:
    HomeSettingRow(const QString& titleKey, const QString& systemImage, QWidget* value, QWidget* parent = nullptr);
    void setSystemImage(const QString& systemImage);
    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    // What the symbol shows: the image's name and its colour.
    std::pair<QString, QRgb> m_shownSymbol;
};

// The hairline between rows.
class HomeSettingDivider : public QWidget
{
    Q_OBJECT

public:
    explicit HomeSettingDivider(int leadingInset, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {100, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_inset;
};

} // namespace sorvi
