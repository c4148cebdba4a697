#pragma once

#include "AIReview/AIReviewSheet.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QUrl>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace sorvi {

class AIReviewProposalCard;

// The AI review sheet: a modal dialog over the window that presents it,
// thin over its AIReviewSheet. Every outside text is shown as plain text;
// links open only when they are https.
class AIReviewSheetView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MinimumWidth = 740;
    static constexpr int MinimumHeight = 600;
    static constexpr int IdealWidth = 840;
    static constexpr int IdealHeight = 720;
    // Cards are built as the list scrolls, this many at a time.
    static constexpr int CardBatch = 20;

    // Takes the sheet over (parented to the view).
    AIReviewSheetView(AIReviewSheet* sheet, QWidget* parent = nullptr);

    // The sheet as the repair window presents it: the tracks, the target
    // languages, the modes and the handler of each applied track.
    static AIReviewSheetView* create(const QStringList& pids, const QStringList& languages, bool enhanced,
        const QString& hanFamilyMode, AIReviewSheet::OnApplied onApplied, QWidget* parent = nullptr);

    AIReviewSheet& sheet() const { return *m_sheet; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* shareButton() const { return m_share; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* refreshButton() const { return m_refresh; }
    QPushButton* approveAllButton() const { return m_approveAll; }
    QLabel* notReadyLabel() const { return m_notReady; }
    QLabel* messageLabel() const { return m_message; }
    QProgressBar* progress() const { return m_progress; }
    const QList<AIReviewProposalCard*>& cards() const { return m_cards; }
    QLabel* emptyLabel() const { return m_empty; }

    QSize sizeHint() const override { return {IdealWidth, IdealHeight}; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuildCards();
    void appendCards();
    void updateControls();

    AIReviewSheet* m_sheet;
    QPushButton* m_close = nullptr;
    QPushButton* m_share = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_approveAll = nullptr;
    QLabel* m_notReady = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QList<AIReviewProposalCard*> m_cards;
    bool m_restored = false;
};

// One proposal: its texts, sources, validation and action row.
class AIReviewProposalCard : public QWidget
{
    Q_OBJECT

public:
    AIReviewProposalCard(AIReviewSheet& sheet, QJsonObject proposal, QWidget* parent = nullptr);

    void updateControls();
    QPushButton* rejectButton() const { return m_reject; }
    QPushButton* validateButton() const { return m_validate; }
    QPushButton* approveButton() const { return m_approve; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AIReviewSheet& m_sheet;
    QJsonObject m_proposal;
    QPushButton* m_reject = nullptr;
    QPushButton* m_validate = nullptr;
    QPushButton* m_approve = nullptr;
};

// A link shown as its URL in plain text, at most two lines, opened with the
// desktop's handler when clicked or activated from the keyboard.
class AIReviewLinkLabel : public QWidget
{
    Q_OBJECT

public:
    explicit AIReviewLinkLabel(QUrl url, QWidget* parent = nullptr);
    const QUrl& url() const { return m_url; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The URL's text broken anywhere into at most two lines, the second
    // elided.
    QStringList lines(int width) const;
    void open();

    QUrl m_url;
};

} // namespace sorvi
