#include "Settings/Widgets/SetupPages.h"

#include "Common/Localization.h"
#include "Common/RunOptionValues.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Settings/SetupWizard.h"
#include "Settings/Widgets/ExperienceConsentContent.h"
#include "Settings/Widgets/SetupSymbols.h"
#include "platform/AccessibilityPreferences.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <tuple>

namespace sorvi {
namespace {

constexpr double CornerRadius = 18;
constexpr int PagePadding = 20; // the standard horizontal padding

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QColor primaryColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }
QColor secondaryColor(const QWidget* widget) { return withAlpha(primaryColor(widget), 0.6); }

void setColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

enum class TextStyle { headline, subheadline, caption, body };

QLabel* textLabel(const QString& text, TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (style) {
    case TextStyle::headline:
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::subheadline:
        font.setPointSizeF(base * 0.92);
        font.setWeight(QFont::Medium);
        break;
    case TextStyle::caption:
        font.setPointSizeF(base * 0.85);
        break;
    case TextStyle::body:
        break;
    }
    label->setFont(font);
    return label;
}

// A capsule-shaped label, as the badges and calls to action are drawn.
QLabel* capsuleLabel(const QString& text, const QColor& fill, const QColor& foreground, int hPad, int vPad,
    double pointSize, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    const QFontMetrics metrics(font);
    const int radius = (metrics.height() + 2 * vPad) / 2;
    label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; padding: %4px %5px; }")
            .arg(fill.name(QColor::HexArgb), foreground.name(QColor::HexArgb))
            .arg(radius)
            .arg(vPad)
            .arg(hPad));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QScrollArea* scrollPage(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page's controls take the focus, and scroll into view as they do.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar only for a page that overflows: an empty one reads as broken.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

QString starClusterSymbol() { return QStringLiteral("sparkles"); }

QWidget* cardRow(QWidget* parent, std::initializer_list<ModeCard*> cards)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(PagePadding, 0, PagePadding, 0);
    layout->setSpacing(16);
    for (ModeCard* card : cards) {
        card->setParent(row);
        layout->addWidget(card, 1);
    }
    return row;
}

QWidget* modePage(SetupWizard& wizard, QWidget* parent)
{
    auto* enhanced = new ModeCard(localizedString(QStringLiteral("setup.mode_enhanced")), starClusterSymbol(),
        localizedString(QStringLiteral("setup.mode_enhanced_description")), true, false);
    enhanced->setObjectName(QStringLiteral("enhancedModeCard"));
    auto* traditional
        = new ModeCard(localizedString(QStringLiteral("setup.mode_traditional")), QStringLiteral("music.note"),
            localizedString(QStringLiteral("setup.mode_traditional_description")), false, false);
    traditional->setObjectName(QStringLiteral("traditionalModeCard"));
    QObject::connect(enhanced, &QAbstractButton::clicked, &wizard,
        [&wizard] { wizard.selectMode(EnvironmentSetup::SetupMode::enhanced); });
    QObject::connect(traditional, &QAbstractButton::clicked, &wizard,
        [&wizard] { wizard.selectMode(EnvironmentSetup::SetupMode::traditional); });
    return cardRow(parent, {enhanced, traditional});
}

QWidget* writeModePage(SetupWizard& wizard, QWidget* parent)
{
    auto* apply
        = new ModeCard(localizedString(QStringLiteral("pill_apply_changes")), QStringLiteral("checkmark.seal.fill"),
            localizedString(QStringLiteral("setup.write_mode.auto_description")), true, wizard.selectedApplyChanges());
    apply->setObjectName(QStringLiteral("applyChangesCard"));
    auto* dryRun = new ModeCard(localizedString(QStringLiteral("pill_dry_run")),
        QStringLiteral("doc.text.magnifyingglass"),
        localizedString(QStringLiteral("setup.write_mode.manual_description")), false, !wizard.selectedApplyChanges());
    dryRun->setObjectName(QStringLiteral("dryRunCard"));
    QObject::connect(apply, &QAbstractButton::clicked, &wizard, [&wizard] { wizard.setSelectedApplyChanges(true); });
    QObject::connect(dryRun, &QAbstractButton::clicked, &wizard, [&wizard] { wizard.setSelectedApplyChanges(false); });
    QObject::connect(&wizard, &SetupWizard::choicesChanged, apply, [&wizard, apply, dryRun] {
        apply->setSelected(wizard.selectedApplyChanges());
        dryRun->setSelected(!wizard.selectedApplyChanges());
    });
    return cardRow(parent, {apply, dryRun});
}

QWidget* modeBadge(const SetupWizard& wizard, QWidget* parent)
{
    const bool enhanced = wizard.pendingModeSelection() == EnvironmentSetup::SetupMode::enhanced;
    const QColor accent = controlAccentColor();
    auto* badge = new QWidget(parent);
    badge->setObjectName(QStringLiteral("modeBadge"));
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    const QColor foreground = enhanced ? accent : secondaryColor(badge);
    row->addWidget(
        new SetupSymbol(enhanced ? starClusterSymbol() : QStringLiteral("music.note"), foreground, 14, badge));
    QLabel* text = textLabel(
        localizedString(enhanced ? QStringLiteral("setup.mode_enhanced") : QStringLiteral("setup.mode_traditional")),
        TextStyle::caption, badge);
    text->setWordWrap(false);
    QFont font = text->font();
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    setColor(text, foreground);
    row->addWidget(text);
    const QColor fill = withAlpha(enhanced ? accent : QColor(Qt::gray), 0.1);
    const int radius = badge->sizeHint().height() / 2;
    badge->setAttribute(Qt::WA_StyledBackground);
    badge->setStyleSheet(QStringLiteral("#modeBadge { background: %1; border-radius: %2px; }")
                             .arg(fill.name(QColor::HexArgb))
                             .arg(radius));
    return badge;
}

QWidget* languagesPage(SetupWizard& wizard, QWidget* parent)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(PagePadding, 0, PagePadding, 0);
    layout->setSpacing(14);
    layout->addWidget(modeBadge(wizard, content), 0, Qt::AlignHCenter);

    struct Entry
    {
        const char* key;
        SetupWizard::Target target;
    };
    const Entry entries[] = {
        {"toggle_fix_japanese", SetupWizard::Target::japanese},
        {"toggle_fix_han_family", SetupWizard::Target::hanFamily},
        {"toggle_fix_korean", SetupWizard::Target::korean},
        {"toggle_fix_thai", SetupWizard::Target::thai},
        {"toggle_fix_english_us", SetupWizard::Target::englishUS},
        {"toggle_fix_english_uk", SetupWizard::Target::englishGB},
        {"toggle_fix_german", SetupWizard::Target::germanDE},
        {"toggle_fix_french", SetupWizard::Target::frenchFR},
        {"toggle_fix_spanish_spain", SetupWizard::Target::spanishES},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    int index = 0;
    for (const Entry& entry : entries) {
        auto* card = new SetupLanguageToggleCard(
            localizedString(QString::fromLatin1(entry.key)), controlAccentColor(), content);
        card->setObjectName(QString::fromLatin1(entry.key));
        const SetupWizard::Target target = entry.target;
        card->setChecked(wizard.target(target));
        QObject::connect(
            card, &QAbstractButton::toggled, &wizard, [&wizard, target](bool on) { wizard.setTarget(target, on); });
        QObject::connect(&wizard, &SetupWizard::choicesChanged, card,
            [&wizard, card, target] { card->setChecked(wizard.target(target)); });
        grid->addWidget(card, index / 2, index % 2);
        ++index;
    }
    layout->addLayout(grid);
    layout->addStretch(1);
    return scrollPage(content, parent);
}

QWidget* hanFamilyPage(SetupWizard& wizard, QWidget* parent)
{
    struct Option
    {
        HanFamilyMode mode;
        const char* title;
        const char* summary; // empty: none
    };
    const Option options[] = {
        {HanFamilyMode::smart, "han_family_mode_smart_title", ""},
        {HanFamilyMode::cnFirst, "han_family_mode_cn_first_title", "han_family_mode_cn_first_summary"},
        {HanFamilyMode::twFirst, "han_family_mode_tw_first_title", "han_family_mode_tw_first_summary"},
        {HanFamilyMode::hkFirst, "han_family_mode_hk_first_title", "han_family_mode_hk_first_summary"},
        {HanFamilyMode::publication, "han_family_mode_publication_title", "han_family_mode_publication_summary"},
    };
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(PagePadding, 0, PagePadding, 0);
    layout->setSpacing(12);
    for (const Option& option : options) {
        const QString raw = rawValue(option.mode);
        const QString summary = *option.summary ? localizedString(QString::fromLatin1(option.summary)) : QString();
        auto* button
            = new HanFamilyOptionButton(raw, localizedString(QString::fromLatin1(option.title)), summary, content);
        button->setObjectName(raw);
        button->setSelected(wizard.selectedHanFamilyMode() == raw);
        QObject::connect(
            button, &QAbstractButton::clicked, &wizard, [&wizard, raw] { wizard.setSelectedHanFamilyMode(raw); });
        QObject::connect(&wizard, &SetupWizard::choicesChanged, button,
            [&wizard, button] { button->setSelected(wizard.selectedHanFamilyMode() == button->raw()); });
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return scrollPage(content, parent);
}

QWidget* howToUseBullets(QWidget* parent)
{
    auto* bullets = new QWidget(parent);
    auto* layout = new QVBoxLayout(bullets);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const std::tuple<const char*, const char*, QColor> lines[] = {
        {"setup.how_to_use.auto_write_on_desc", "checkmark.circle.fill", QColor(52, 199, 89)},
        {"setup.how_to_use.auto_write_off_desc", "eye.circle.fill", QColor(0, 122, 255)},
    };
    for (const auto& [key, symbol, color] : lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new SetupSymbol(QString::fromLatin1(symbol), color, 12, bullets), 0, Qt::AlignTop);
        QLabel* text = textLabel(localizedString(QString::fromLatin1(key)), TextStyle::caption, bullets);
        setColor(text, secondaryColor(bullets));
        row->addWidget(text, 1);
        layout->addLayout(row);
    }
    return bullets;
}

QWidget* dragTrialTip(QWidget* parent)
{
    const QColor accent = controlAccentColor();
    auto* tip = new QWidget(parent);
    tip->setObjectName(QStringLiteral("dragTrialTip"));
    tip->setAttribute(Qt::WA_StyledBackground);
    tip->setStyleSheet(
        QStringLiteral("#dragTrialTip { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(withAlpha(accent, 0.1).name(QColor::HexArgb), withAlpha(accent, 0.18).name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(tip);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    row->addWidget(new SetupSymbol(QStringLiteral("arrow.down.circle.fill"), accent, 12, tip), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* title
        = textLabel(localizedString(QStringLiteral("setup.how_to_use.drag_trial_title")), TextStyle::caption, tip);
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    texts->addWidget(title);
    QLabel* lead
        = textLabel(localizedString(QStringLiteral("setup.how_to_use.drag_trial_lead")), TextStyle::caption, tip);
    setColor(lead, secondaryColor(tip));
    texts->addWidget(lead);
    row->addLayout(texts, 1);
    return tip;
}

QWidget* howToUsePage(QWidget* parent)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(4 + PagePadding, 0, 4 + PagePadding, 0);
    layout->setSpacing(12);
    struct Row
    {
        const char* symbol;
        const char* title;
        const char* lead;
        bool withTip;
    };
    const Row rows[] = {
        {"books.vertical.fill", "setup.how_to_use.all_library_title", "setup.how_to_use.all_library_lead", false},
        {"hand.tap.fill", "setup.how_to_use.selection_title", "setup.how_to_use.selection_lead", true},
    };
    for (const Row& entry : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(
            new SetupSymbol(QString::fromLatin1(entry.symbol), controlAccentColor(), 24, content), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(textLabel(localizedString(QString::fromLatin1(entry.title)), TextStyle::headline, content));
        QLabel* lead = textLabel(localizedString(QString::fromLatin1(entry.lead)), TextStyle::caption, content);
        setColor(lead, secondaryColor(content));
        texts->addWidget(lead);
        if (entry.withTip) {
            texts->addSpacing(2);
            texts->addWidget(dragTrialTip(content));
        }
        texts->addWidget(howToUseBullets(content));
        row->addLayout(texts, 1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    return scrollPage(content, parent);
}

QWidget* experiencePage(SetupWizard& wizard, QWidget* parent)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* consent = new ExperienceConsentContent(wizard.experienceEnrolled(), false, content);
    QObject::connect(
        consent, &ExperienceConsentContent::toggled, &wizard, [&wizard](bool on) { wizard.setExperienceEnrolled(on); });
    QObject::connect(&wizard, &SetupWizard::choicesChanged, consent,
        [&wizard, consent] { consent->setOn(wizard.experienceEnrolled()); });
    layout->addWidget(consent);
    layout->addStretch(1);
    return scrollPage(content, parent);
}

} // namespace

SetupCard::SetupCard(QWidget* parent)
    : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SetupCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.85);
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -3);
    const auto& preferences = platform::accessibilityPreferences();
    const QColor base = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::WindowText);
    // A soft shadow below, then the surface: solid when transparency is reduced.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 0.1));
    painter.drawRoundedRect(bounds.translated(0, 2), CornerRadius, CornerRadius);
    painter.setBrush(preferences.reduceTransparency() ? base : withAlpha(base, 0.72));
    const double outline = preferences.increaseContrast() ? 0.5 : (preferences.reduceTransparency() ? 0.18 : 0.12);
    painter.setPen(QPen(withAlpha(text, outline), 1));
    painter.drawRoundedRect(bounds, CornerRadius, CornerRadius);
    const QColor border = borderColor();
    if (border.alpha() > 0) {
        const double width = borderWidth();
        painter.setPen(QPen(border, width));
        painter.setBrush(Qt::NoBrush);
        const double inset = width / 2;
        painter.drawRoundedRect(
            bounds.adjusted(inset, inset, -inset, -inset), CornerRadius - inset, CornerRadius - inset);
    }
    // Inside the border, which a chosen card draws in the accent colour too.
    if (showsKeyboardFocus(this))
        paintFocusRing(painter, bounds.adjusted(4, 4, -4, -4), CornerRadius - 4);
}

void SetupCard::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SetupCard::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

ModeCard::ModeCard(const QString& title, const QString& icon, const QString& description, bool isRecommended,
    bool isSelected, QWidget* parent)
    : SetupCard(parent)
    , m_isRecommended(isRecommended)
    , m_isSelected(isSelected)
{
    setAccessibleName(title);
    setAccessibleDescription(description);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const QColor accent = controlAccentColor();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    auto* circle = new QWidget(this);
    circle->setObjectName(QStringLiteral("modeCardCircle"));
    circle->setFixedSize(60, 60);
    circle->setAttribute(Qt::WA_StyledBackground);
    circle->setAttribute(Qt::WA_TransparentForMouseEvents);
    circle->setStyleSheet(QStringLiteral("#modeCardCircle { background: %1; border-radius: 30px; }")
                              .arg(withAlpha(isRecommended ? accent : QColor(Qt::gray), 0.1).name(QColor::HexArgb)));
    auto* circleLayout = new QVBoxLayout(circle);
    circleLayout->setContentsMargins(0, 0, 0, 0);
    circleLayout->addWidget(
        new SetupSymbol(icon, isRecommended ? accent : primaryColor(this), 30, circle), 0, Qt::AlignCenter);
    head->addWidget(circle, 0, Qt::AlignHCenter);
    QLabel* titleLabel = textLabel(title, TextStyle::headline, this);
    titleLabel->setAlignment(Qt::AlignHCenter);
    head->addWidget(titleLabel);
    m_badge = capsuleLabel(isRecommended ? localizedString(QStringLiteral("setup.recommended")) : QStringLiteral(" "),
        accent, Qt::white, 6, 2, 7.5, QFont::Bold, this);
    m_badge->setObjectName(QStringLiteral("recommendedBadge"));
    QSizePolicy keep = m_badge->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_badge->setSizePolicy(keep);
    m_badge->setVisible(isRecommended);
    head->addWidget(m_badge, 0, Qt::AlignHCenter);
    layout->addLayout(head);

    QLabel* descriptionLabel = textLabel(description, TextStyle::caption, this);
    descriptionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    descriptionLabel->setContentsMargins(4, 0, 4, 0);
    setColor(descriptionLabel, secondaryColor(this));
    layout->addWidget(descriptionLabel, 1);

    QLabel* action = capsuleLabel(localizedString(QStringLiteral("setup.select")),
        withAlpha(isRecommended ? accent : QColor(Qt::gray), 0.1), isRecommended ? accent : secondaryColor(this), 20, 8,
        0, QFont::DemiBold, this);
    layout->addWidget(action, 0, Qt::AlignHCenter);
}

void ModeCard::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    update();
}

QColor ModeCard::borderColor() const
{
    const QColor accent = controlAccentColor();
    if (m_isSelected)
        return withAlpha(accent, 0.85);
    if (isHovering())
        return m_isRecommended ? withAlpha(accent, 0.75) : withAlpha(primaryColor(this), 0.45);
    return Qt::transparent;
}

double ModeCard::borderWidth() const { return m_isSelected ? 2.5 : 2; }

SetupLanguageToggleCard::SetupLanguageToggleCard(const QString& title, QColor accentColor, QWidget* parent)
    : SetupCard(parent)
    , m_accentColor(std::move(accentColor))
{
    setCheckable(true);
    setAccessibleName(title);
    auto* layout = new QHBoxLayout(this);
    // Room on the right for the switch this card draws.
    layout->setContentsMargins(16, 16, 16 + 36 + 12, 16);
    QLabel* titleLabel = textLabel(title, TextStyle::subheadline, this);
    titleLabel->setMaximumHeight(titleLabel->fontMetrics().lineSpacing() * 2 + 2);
    layout->addWidget(titleLabel, 1);
}

QColor SetupLanguageToggleCard::borderColor() const
{
    return isChecked() ? withAlpha(m_accentColor, 0.35) : QColor(Qt::transparent);
}

double SetupLanguageToggleCard::borderWidth() const { return 1.5; }

void SetupLanguageToggleCard::paintEvent(QPaintEvent* event)
{
    SetupCard::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(width() - 16 - 36, (height() - 20) / 2.0, 36, 20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? m_accentColor : withAlpha(primaryColor(this), 0.2));
    painter.drawRoundedRect(track, 10, 10);
    painter.setBrush(Qt::white);
    const double knobX = isChecked() ? track.right() - 18 : track.left() + 2;
    painter.drawEllipse(QRectF(knobX, track.top() + 2, 16, 16));
}

HanFamilyOptionButton::HanFamilyOptionButton(
    const QString& raw, const QString& title, const QString& summary, QWidget* parent)
    : SetupCard(parent)
    , m_raw(raw)
{
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_mark = new SetupSymbol(QStringLiteral("circle"), secondaryColor(this), 16, this);
    row->addWidget(m_mark);
    row->addWidget(textLabel(title, TextStyle::headline, this), 1);
    layout->addLayout(row);
    if (!summary.isEmpty()) {
        m_summary = textLabel(summary, TextStyle::caption, this);
        setColor(m_summary, secondaryColor(this));
        layout->addWidget(m_summary);
    }
}

void HanFamilyOptionButton::setSelected(bool selected)
{
    m_isSelected = selected;
    m_mark->setSymbol(selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
        selected ? controlAccentColor() : secondaryColor(this));
    update();
}

QColor HanFamilyOptionButton::borderColor() const
{
    return m_isSelected ? withAlpha(controlAccentColor(), 0.55) : withAlpha(Qt::white, 0.1);
}

double HanFamilyOptionButton::borderWidth() const { return m_isSelected ? 2 : 1; }

QWidget* createSetupPage(SetupWizard& wizard, QWidget* parent)
{
    switch (wizard.currentStep()) {
    case SetupWizard::Step::mode:
        return modePage(wizard, parent);
    case SetupWizard::Step::targetLanguages:
        return languagesPage(wizard, parent);
    case SetupWizard::Step::hanFamilyMode:
        return hanFamilyPage(wizard, parent);
    case SetupWizard::Step::writeMode:
        return writeModePage(wizard, parent);
    case SetupWizard::Step::howToUse:
        return howToUsePage(parent);
    case SetupWizard::Step::experience:
        return experiencePage(wizard, parent);
    }
    return new QWidget(parent);
}

} // namespace sorvi
