/*
 * Presents the setup wizard one step at a time, building a new content widget for each step and
 * discarding the previous one. Button clicks go to the wizard, whose step change comes back to
 * showStep; the setup object's busy signal separately swaps the button row for a progress row. The
 * members for header, page and buttons point into the current content only, so pointers obtained
 * before a step change must not be kept. The bottom bar has to be built before updateSettingUp
 * runs, since that dereferences both of its rows.
 */
#include "Settings/Widgets/SetupSheet.h"

#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Services/ExperienceUploader.h"
#include "Settings/SetupWizard.h"
#include "Settings/Widgets/SetupPages.h"
#include "Settings/Widgets/SetupSymbols.h"
#include "platform/AccessibilityPreferences.h"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace sorvi {
namespace {

constexpr int TransitionMs = 220;
constexpr int SlideDistance = 16;
// (640 - 576) / 2 gives 32 pixels on each side of a 576-pixel column. SlideDistance has to stay
// below this, or a margin would turn negative during the slide.
constexpr int ContentMargin = (SetupSheet::SheetWidth - 576) / 2;
constexpr int BounceHeadroom = 10;

QColor secondaryColor(const QWidget* widget)
{
    // The alpha is replaced, not multiplied, so applying this to a widget that is already dimmed
    // still gives 60 percent.
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}

void useCaptionStyle(QWidget* widget)
{
    // pointSizeF() is -1 for a font sized in pixels; 10 then stands in, giving 8.5 points.
    QFont font = widget->font();
    font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10) * 0.85);
    widget->setFont(font);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(widget));
    palette.setColor(QPalette::ButtonText, secondaryColor(widget));
    widget->setPalette(palette);
}

QIcon symbolIcon(const QString& name, const QColor& color)
{
    QPixmap pixmap(32, 32);
    // A new pixmap holds undefined pixels, so it is cleared before the symbol is painted inside
    // its 4-pixel border.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSetupSymbol(painter, QRectF(4, 4, 24, 24), name, color);
    return QIcon(pixmap);
}

// The sheet speaks the chosen UI language, or the system's.
QLocale sheetLocale()
{
    const AppLanguage language = appLanguageFromCode(storedLanguageCode());
    return language == AppLanguage::system ? QLocale::system() : QLocale(rawValue(language));
}

} // namespace

SetupSheet::SetupSheet(EnvironmentSetup& setup, QWidget* parent)
    : QDialog(parent)
    , m_setup(setup)
    , m_wizard(new SetupWizard(setup, this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localizedString(QStringLiteral("setup.title")));
    setFixedSize(SheetWidth, SheetHeight);
    setLocale(sheetLocale());
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);

    // Connected before the first showStep, which also needs m_layout. The setup object is held by
    // reference and must outlive the sheet.
    connect(m_wizard, &SetupWizard::currentStepChanged, this, &SetupSheet::showStep);
    connect(m_wizard, &SetupWizard::finished, this, &QDialog::accept);
    connect(m_wizard, &SetupWizard::consentDidChange, this, [] { ExperienceUploader::shared().consentDidChange(); });
    connect(&m_setup, &EnvironmentSetup::isSettingUpChanged, this, &SetupSheet::updateSettingUp);
    showStep();
}

SetupSheet::~SetupSheet() = default;

bool SetupSheet::isTransitionRunning() const
{
    // The animation deletes itself after stopping and the QPointer then becomes null; the state
    // check covers the time between stopping and that deletion.
    return m_transition && m_transition->state() == QAbstractAnimation::Running;
}

void SetupSheet::reject()
{
    // Escape arrives here. Closing through accept, as the wizard's finished signal does, is not
    // held back by this check.
    if (m_setup.isSettingUp())
        return;
    QDialog::reject();
}

void SetupSheet::closeEvent(QCloseEvent* event)
{
    if (m_setup.isSettingUp()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Every step change replaces the header, the page and the buttons together.
void SetupSheet::showStep()
{
    // Stopping midway does not emit finished, so the old content keeps its opacity effect until it
    // is deleted along with it.
    if (m_transition)
        m_transition->stop();
    // Deletion is deferred because this usually runs inside the click of a button that belongs to
    // the old content; deleting it at once would destroy the sender while it is still emitting.
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    const SetupWizard::Step step = m_wizard->currentStep();
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(ContentMargin, 32, ContentMargin, 32);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->setContentsMargins(0, 4, 0, 0);
    m_symbol = new SetupSymbol(SetupWizard::symbolName(step), controlAccentColor(), 48, content);
    m_symbol->setHeadroom(BounceHeadroom);
    header->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_title = new QLabel(m_wizard->stepTitle(), content);
    m_title->setAlignment(Qt::AlignHCenter);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF((titleFont.pointSizeF() > 0 ? titleFont.pointSizeF() : 10) * 1.6);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    header->addWidget(m_title);
    m_subtitle = new QLabel(m_wizard->stepSubtitle(), content);
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    QPalette subtitlePalette = m_subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, secondaryColor(m_subtitle));
    m_subtitle->setPalette(subtitlePalette);
    header->addWidget(m_subtitle);
    column->addLayout(header);
    column->addSpacing(16);

    m_page = createSetupPage(*m_wizard, content);
    m_page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The page alone has a stretch factor, so it takes the height that the header and the bottom
    // bar leave in the fixed-size sheet.
    column->addWidget(m_page, 1);
    column->addSpacing(12);
    column->addWidget(buildBottomBar(content));

    m_content = content;
    m_layout->addWidget(content);
    content->show();
    // Both rows of the new bar start out unhidden, so this picks the one to show, also when a step
    // changes during saving. The call from the constructor comes before the sheet is visible, so
    // the first step appears without a slide.
    updateSettingUp(m_setup.isSettingUp());
    if (!platform::accessibilityPreferences().reduceMotion() && isVisible())
        animateIn(content, m_wizard->movingForward());
}

QWidget* SetupSheet::buildBottomBar(QWidget* parent)
{
    const SetupWizard::Step step = m_wizard->currentStep();
    auto* bar = new QWidget(parent);
    auto* stack = new QVBoxLayout(bar);
    stack->setContentsMargins(0, 0, 0, 0);

    m_navigation = new QWidget(bar);
    auto* row = new QHBoxLayout(m_navigation);
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton* left = nullptr;
    if (step == SetupWizard::Step::mode) {
        left = new QPushButton(localizedString(QStringLiteral("setup.skip")), m_navigation);
        left->setObjectName(QStringLiteral("skipButton"));
        connect(left, &QPushButton::clicked, m_wizard, &SetupWizard::skipSetup);
    } else {
        left = new QPushButton(localizedString(QStringLiteral("button_back")), m_navigation);
        left->setObjectName(QStringLiteral("backButton"));
        // The colour is painted into the icon's pixmap, so a later palette change does not reach
        // it.
        left->setIcon(symbolIcon(QStringLiteral("chevron.left"), secondaryColor(left)));
        connect(left, &QPushButton::clicked, m_wizard, &SetupWizard::goBack);
    }
    adaptiveButtonStyle(left, false);
    useCaptionStyle(left);
    // Push buttons in a dialog are auto-default; turning that off keeps Enter from triggering Skip
    // or Back in place of the default button on the right.
    left->setAutoDefault(false);
    row->addWidget(left);
    row->addStretch(1);
    m_leftButton = left;

    // Reset first, because the first step creates no right button and the pointer would otherwise
    // still refer to the previous step's one.
    m_rightButton = nullptr;
    if (step != SetupWizard::Step::mode) {
        const bool done = step == SetupWizard::Step::experience;
        auto* right = new QPushButton(
            localizedString(done ? QStringLiteral("button_done") : QStringLiteral("button_next")), m_navigation);
        right->setObjectName(done ? QStringLiteral("doneButton") : QStringLiteral("nextButton"));
        adaptiveButtonStyle(right, true);
        right->setDefault(true);
        if (done) {
            connect(right, &QPushButton::clicked, m_wizard, &SetupWizard::completeSetup);
        } else {
            connect(right, &QPushButton::clicked, m_wizard, &SetupWizard::advance);
            // Sets the initial state, as choicesChanged only reports later changes. With the
            // button as context, the connection ends when the button is deleted.
            right->setEnabled(m_wizard->canAdvance());
            connect(m_wizard, &SetupWizard::choicesChanged, right,
                [this, right] { right->setEnabled(m_wizard->canAdvance()); });
        }
        row->addWidget(right);
        m_rightButton = right;
    }
    stack->addWidget(m_navigation);

    m_configuring = new QWidget(bar);
    m_configuring->setObjectName(QStringLiteral("configuringIndicator"));
    auto* configuring = new QVBoxLayout(m_configuring);
    configuring->setContentsMargins(0, 0, 0, 0);
    configuring->setSpacing(4);
    auto* progress = new QProgressBar(m_configuring);
    // An empty range makes the bar a busy indicator with no percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 6);
    configuring->addWidget(progress, 0, Qt::AlignHCenter);
    auto* label = new QLabel(localizedString(QStringLiteral("setup.configuring")), m_configuring);
    label->setAlignment(Qt::AlignHCenter);
    useCaptionStyle(label);
    configuring->addWidget(label);
    stack->addWidget(m_configuring);
    return bar;
}

void SetupSheet::updateSettingUp(bool settingUp)
{
    m_navigation->setVisible(!settingUp);
    m_configuring->setVisible(settingUp);
    if (settingUp)
        bounceSymbol();
}

void SetupSheet::animateIn(QWidget* content, bool forward)
{
    // The widget owns the effect, and clearing it on finish deletes it, so the page is then
    // painted directly again. The cast below relies on showStep giving the content a QVBoxLayout.
    auto* opacity = new QGraphicsOpacityEffect(content);
    content->setGraphicsEffect(opacity);
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    const QMargins rest = layout->contentsMargins();
    m_transition = new QVariantAnimation(content);
    m_transition->setDuration(TransitionMs);
    m_transition->setEasingCurve(QEasingCurve::InOutQuad);
    m_transition->setStartValue(0.0);
    m_transition->setEndValue(1.0);
    // Comes in from the side it moves towards.
    const int direction = forward ? 1 : -1;
    connect(
        m_transition, &QVariantAnimation::valueChanged, content, [layout, opacity, rest, direction](const QVariant& v) {
            // Both side margins move by the same amount in opposite directions, so the column
            // keeps its width and text does not rewrap. Going forward at progress 0.25, the shift
            // is 12 and the margins are 44 and 20; going back they are 20 and 44. Both end at 32.
            const double progress = v.toDouble();
            const int shift = int(std::lround(direction * SlideDistance * (1 - progress)));
            layout->setContentsMargins(rest.left() + shift, rest.top(), rest.right() - shift, rest.bottom());
            opacity->setOpacity(progress);
        });
    connect(m_transition, &QVariantAnimation::finished, content, [content] { content->setGraphicsEffect(nullptr); });
    m_transition->start(QAbstractAnimation::DeleteWhenStopped);
}

// One bounce of the header symbol while the choices are being saved.
void SetupSheet::bounceSymbol()
{
    if (platform::accessibilityPreferences().reduceMotion())
        return;
    // The easing applies to the whole run before the key values are looked up, so the peak of -10
    // comes after roughly 100 ms of the 450, not at 180. The animation belongs to the symbol and
    // ends with it if the step is replaced.
    auto* bounce = new QVariantAnimation(m_symbol);
    bounce->setDuration(450);
    bounce->setKeyValueAt(0, 0.0);
    bounce->setKeyValueAt(0.4, -double(BounceHeadroom));
    bounce->setKeyValueAt(1, 0.0);
    bounce->setEasingCurve(QEasingCurve::OutQuad);
    // A local copy keeps the animation on the symbol it started with, since m_symbol is reassigned
    // at each step.
    SetupSymbol* symbol = m_symbol;
    connect(bounce, &QVariantAnimation::valueChanged, symbol,
        [symbol](const QVariant& v) { symbol->setOffset(v.toDouble()); });
    bounce->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace sorvi
