#include "Sharing/Widgets/RunShareSheet.h"

#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SorviSlidingChoice.h"
#include "Sharing/ShareTexts.h"
#include "Sharing/Widgets/RunCompletionSummary.h"
#include "Sharing/Widgets/RunSharePosterView.h"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace sorvi {

namespace {

QString uiText(const QString& key) { return localizedShareString(key, storedLanguageCode()); }

QColor posterInk() { return QColor::fromRgbF(0.10f, 0.12f, 0.23f); }

} // namespace

ShareIconButton::ShareIconButton(QImage icon, QString mark, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(std::move(icon))
    , m_mark(std::move(mark))
{
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void ShareIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = isDown() ? 0.94 : 1.0;
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    painter.translate(-width() / 2.0, -height() / 2.0);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(255, 255, 255, 46), 0.8));
    painter.setBrush(QColor(255, 255, 255, hasFocus() ? 200 : 150));
    painter.drawEllipse(circle);
    if (m_keyboardFocus && hasFocus())
        paintFocusRing(painter, QRectF(rect()), width() / 2.0);
    QColor ink = palette().color(QPalette::WindowText);
    ink.setAlphaF(isEnabled() ? 0.85f : 0.3f);
    if (!m_icon.isNull()) {
        // A template image: its shape, in the ink colour.
        QImage tinted = m_icon.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tint(&tinted);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), ink);
        tint.end();
        painter.drawImage(QPointF((width() - tinted.width()) / 2.0, (height() - tinted.height()) / 2.0), tinted);
        return;
    }
    QFont font = painter.font();
    font.setPixelSize(m_mark.size() > 1 ? 13 : 16);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter, m_mark);
}

void ShareIconButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void ShareIconButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

ShareCopyConfirmation::ShareCopyConfirmation(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("share-copy-confirmation"));
    setAccessibleName(uiText(QStringLiteral("copied")));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    resize(sizeHint());
}

QSize ShareCopyConfirmation::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(uiText(QStringLiteral("copied"))) + 40 + 22, metrics.height() + 24};
}

void ShareCopyConfirmation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(255, 255, 255, 46), 0.8));
    painter.setBrush(QColor(250, 250, 252, 235));
    painter.drawRoundedRect(box, 24, 24);
    // The check mark in a filled circle, then the text.
    const QRectF mark(20, (height() - 16) / 2.0, 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(52, 168, 83));
    painter.drawEllipse(mark);
    QPainterPath check;
    check.moveTo(mark.left() + 4, mark.center().y());
    check.lineTo(mark.left() + 7, mark.bottom() - 4.5);
    check.lineTo(mark.right() - 4, mark.top() + 5);
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(check);
    painter.setPen(posterInk());
    painter.drawText(QRectF(mark.right() + 6, 0, width() - mark.right() - 6 - 20, height()),
        Qt::AlignVCenter | Qt::AlignLeft, uiText(QStringLiteral("copied")));
}

RunShareSheet::RunShareSheet(RunShareSheetModel* model, bool animateCompletion, std::function<void()> onDone,
    std::function<QString()> saveLocation, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_onDone(std::move(onDone))
    , m_saveLocation(std::move(saveLocation))
    , m_accent(controlAccentColor())
{
    setFixedSize(Size);
    setObjectName(QStringLiteral("share-sheet"));
    QPalette light = palette();
    light.setColor(QPalette::Window, QColor(246, 246, 248));
    light.setColor(QPalette::WindowText, posterInk());
    setPalette(light);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);

    // Upper band: summary | separator | choices and preview.
    auto* upper = new QHBoxLayout();
    upper->setSpacing(0);
    m_summary = new RunCompletionSummary(model->report(), animateCompletion, m_accent, this);
    m_summary->setFixedSize(299, 460);
    upper->addWidget(m_summary);
    auto* separator = new QWidget(this);
    separator->setFixedSize(1, 460 - 48);
    separator->setAutoFillBackground(true);
    QPalette separatorPalette = separator->palette();
    separatorPalette.setColor(QPalette::Window, QColor(26, 31, 59, 20));
    separator->setPalette(separatorPalette);
    upper->addWidget(separator, 0, Qt::AlignVCenter);

    auto* right = new QWidget(this);
    right->setFixedSize(460, 460);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 24, 0, 28);
    rightColumn->setSpacing(16);
    auto* choices = new QHBoxLayout();
    choices->setSpacing(20);
    choices->addStretch();
    m_scope = new SorviSlidingChoice({{QStringLiteral("history"), uiText(QStringLiteral("scope_history"))},
                                         {QStringLiteral("run"), uiText(QStringLiteral("scope_run"))}},
        model->scope(), uiText(QStringLiteral("scope")), right);
    m_scope->setFixedSize(216, 32);
    choices->addWidget(m_scope);
    m_language = new QComboBox(right);
    m_language->setAccessibleName(uiText(QStringLiteral("language")));
    for (const QString& language : posterLanguages())
        m_language->addItem(posterLanguageLabel(language), language);
    m_language->setFixedSize(120, 32);
    choices->addWidget(m_language);
    choices->addStretch();
    rightColumn->addLayout(choices);

    m_previewFrame = new QWidget(right);
    m_previewFrame->setObjectName(QStringLiteral("share-poster-preview"));
    m_previewFrame->setFixedSize(270, 360);
    m_previewFrame->setCursor(Qt::OpenHandCursor);
    m_previewFrame->installEventFilter(this);
    m_preview = new RunSharePosterView(0.5, m_previewFrame);
    m_preview->move(0, 0);
    m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(0, 0, 270, 360), 12, 12);
        m_preview->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }
    m_historyNotice = new QLabel(uiText(QStringLiteral("history_error")), m_previewFrame);
    m_historyNotice->setWordWrap(true);
    m_historyNotice->setAlignment(Qt::AlignCenter);
    m_historyNotice->setMargin(24);
    m_historyNotice->setStyleSheet(
        QStringLiteral("background: rgba(250,250,252,230); border-radius: 12px; color: #1a1f3b;"));
    m_historyNotice->setFixedWidth(230);
    m_historyNotice->adjustSize();
    m_historyNotice->move((270 - m_historyNotice->width()) / 2, (360 - m_historyNotice->height()) / 2);
    rightColumn->addWidget(m_previewFrame, 0, Qt::AlignHCenter);
    rightColumn->addStretch();
    upper->addWidget(right);
    column->addLayout(upper);

    // The destination row.
    m_destinationRow = new QWidget(this);
    m_destinationRow->setObjectName(QStringLiteral("share-destinations"));
    m_destinationRow->setFixedHeight(64);
    auto* row = new QHBoxLayout(m_destinationRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addStretch();
    for (PosterSocialDestination destination : model->destinations()) {
        const std::optional<QImage> icon = shareImage(QStringLiteral("Share") + iconStem(destination));
        auto* button = new ShareIconButton(icon.value_or(QImage()), monogram(destination), m_destinationRow);
        button->setToolTip(displayName(destination));
        button->setAccessibleName(displayName(destination));
        connect(
            button, &QAbstractButton::clicked, model, [model, destination] { model->shareToDestination(destination); });
        row->addWidget(button);
        m_destinationButtons.insert(destination, button);
    }
    auto* rowSeparator = new QWidget(m_destinationRow);
    rowSeparator->setFixedSize(1, 22);
    rowSeparator->setAutoFillBackground(true);
    rowSeparator->setPalette(separatorPalette);
    row->addWidget(rowSeparator);
    // Linux has no share picker: the last button saves the poster.
    m_save = new ShareIconButton(QImage(), QStringLiteral("\u2193"), m_destinationRow);
    m_save->setToolTip(uiText(QStringLiteral("system_share")));
    m_save->setAccessibleName(uiText(QStringLiteral("system_share")));
    connect(m_save, &QAbstractButton::clicked, this, &RunShareSheet::savePosterAs);
    row->addWidget(m_save);
    row->addStretch();
    column->addWidget(m_destinationRow);

    // The lower band: status line and Done.
    auto* lower = new QVBoxLayout();
    lower->setContentsMargins(32, 0, 32, 0);
    lower->setSpacing(8);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("share-status"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setFixedHeight(32);
    QFont caption = m_status->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_status->setFont(caption);
    lower->addWidget(m_status);
    m_done = new QPushButton(uiText(QStringLiteral("completion_done")), this);
    m_done->setObjectName(QStringLiteral("completion-done"));
    m_done->setDefault(true);
    m_done->setFixedSize(220, 40);
    QFont doneFont = m_done->font();
    doneFont.setPixelSize(16);
    doneFont.setWeight(QFont::DemiBold);
    m_done->setFont(doneFont);
    adaptiveButtonStyle(m_done, true);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });
    lower->addWidget(m_done, 0, Qt::AlignHCenter);
    column->addLayout(lower);
    column->addStretch();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_onDone)
            m_onDone();
    });

    m_banner = new ShareCopyConfirmation(this);
    m_banner->hide();

    connect(m_scope, &SorviSlidingChoice::selectionChanged, model,
        [model](const QVariant& value) { model->setScope(value.toString()); });
    connect(m_language, &QComboBox::activated, this,
        [this](int index) { m_model->setLanguage(m_language->itemData(index).toString()); });
    connect(qApp, &QGuiApplication::applicationStateChanged, model, [model](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model->applicationBecameActive();
    });
    connect(model, &RunShareSheetModel::changed, this, &RunShareSheet::sync);
    connect(
        model, &RunShareSheetModel::posterChanged, this, [this] { m_preview->setPoster(m_model->previewPoster()); });
    // After the current hand-off has answered, not inside it.
    connect(model, &RunShareSheetModel::posterSaveOffered, this, &RunShareSheet::savePosterAs, Qt::QueuedConnection);
    m_preview->setPoster(model->previewPoster());
    sync();
}

void RunShareSheet::sync()
{
    const RunShareSheetModel& model = *m_model;
    if (m_scope->selection().toString() != model.scope())
        m_scope->setSelection(model.scope());
    const int language = m_language->findData(model.language());
    if (language != m_language->currentIndex())
        m_language->setCurrentIndex(language);
    m_historyNotice->setVisible(model.historyError());
    const bool shareable = model.selectedReport() && !model.historyError();
    m_destinationRow->setEnabled(shareable);
    m_status->setText(model.status());
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::WindowText, model.exportError() ? QColor(192, 57, 43) : QColor(26, 31, 59, 150));
    m_status->setPalette(statusPalette);
    m_banner->setVisible(model.copyConfirmation().has_value());
    if (m_banner->isVisible()) {
        m_banner->resize(m_banner->sizeHint());
        m_banner->move((width() - m_banner->width()) / 2, 64);
        m_banner->raise();
    }
}

void RunShareSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->start();
}

void RunShareSheet::changeEvent(QEvent* event)
{
    // The system's colours changed: the wash follows its accent.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) {
        const QColor accent = controlAccentColor();
        if (accent != m_accent) {
            m_accent = accent;
            update();
        }
    }
    QWidget::changeEvent(event);
}

void RunShareSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 24, 24);
    painter.fillPath(outline, palette().color(QPalette::Window));
    QRadialGradient wash(QPointF(width() * 0.14, height() * 0.02), 470);
    QColor accent = m_accent;
    accent.setAlphaF(0.2f);
    wash.setColorAt(0, accent);
    wash.setColorAt(1, Qt::transparent);
    painter.fillPath(outline, wash);
    // The poster's paper behind the preview, on a soft shadow (painted
    // here: effects on widgets inside the scaled panel leave traces).
    const QRect preview(m_previewFrame->mapTo(this, QPoint(0, 0)), m_previewFrame->size());
    for (int step = 1; step <= 10; ++step) {
        QPainterPath shade;
        shade.addRoundedRect(
            QRectF(preview).translated(0, 8).adjusted(-step * 1.6, -step * 1.2, step * 1.6, step * 1.6),
            12 + step * 1.6, 12 + step * 1.6);
        painter.fillPath(shade, QColor(0, 0, 0, 4));
    }
    QPainterPath paper;
    paper.addRoundedRect(QRectF(preview), 12, 12);
    painter.fillPath(paper, posterPaperColor());
}

void RunShareSheet::savePosterAs()
{
    const QString path = m_saveLocation ? m_saveLocation() : QString();
    if (!path.isEmpty())
        m_model->savePoster(path);
}

bool RunShareSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_previewFrame)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Taken here: a press passed on would never see its moves inside
        // the panel's graphics view.
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton)
            break;
        m_previewDrag = PreviewDrag::pressed;
        m_pressAt = press->position().toPoint();
        press->accept();
        return true;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (m_previewDrag == PreviewDrag::pressed
            && (move->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance())
            beginPosterDrag();
        move->accept();
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Let go before the file was written: no drag, the file is kept.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_previewDrag = PreviewDrag::none;
        event->accept();
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool RunShareSheet::focusNextPrevChild(bool next)
{
    // The sheet is all the panel's view holds: Tab goes round its controls
    // instead of stopping at the last one.
    QWidget* const from = focusWidget() ? focusWidget() : this;
    for (QWidget* w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w != from;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            // Inside the view the sheet is a window of its own, which the
            // application does not mark: its controls draw their rings.
            setAttribute(Qt::WA_KeyboardFocusChange);
            w->update();
            return true;
        }
    }
    return false;
}

void RunShareSheet::beginPosterDrag()
{
    // An incomplete preview offers nothing and says nothing.
    if (!m_model->isPreviewReady()) {
        m_previewDrag = PreviewDrag::none;
        return;
    }
    if (const std::optional<QString> path = m_model->exportedPath(); path && QFileInfo::exists(*path)) {
        m_previewDrag = PreviewDrag::none;
        dragPosterFile(*path);
        return;
    }
    m_previewDrag = PreviewDrag::waitingForFile;
    QPointer<RunShareSheet> self(this);
    m_model->exportPoster([self](std::optional<QString> path) {
        if (!self || self->m_previewDrag != PreviewDrag::waitingForFile)
            return;
        // A failed export has said why on the status line.
        if (!path) {
            self->m_previewDrag = PreviewDrag::none;
            return;
        }
        // Started from the event loop, not from within the export's answer,
        // and only while the button is still held.
        QMetaObject::invokeMethod(
            self,
            [self, file = *path] {
                if (!self || self->m_previewDrag != PreviewDrag::waitingForFile)
                    return;
                self->m_previewDrag = PreviewDrag::none;
                self->dragPosterFile(file);
            },
            Qt::QueuedConnection);
    });
}

void RunShareSheet::dragPosterFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData();
    data->setUrls({QUrl::fromLocalFile(path)});
    drag->setMimeData(data);
    drag->setPixmap(m_preview->grab().scaledToWidth(135, Qt::SmoothTransformation));
    drag->exec(Qt::CopyAction);
}

} // namespace sorvi
