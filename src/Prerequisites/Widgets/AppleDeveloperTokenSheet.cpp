/*
 * Builds the dialog that edits the developer token settings and the settings row that opens it.
 * User input goes from the widgets to the controller, whose changed signal makes
 * syncFromController copy the whole state back into them; a flag keeps that copy from being taken
 * for new input. Stored values are loaded when the sheet is shown, and closing it tells the
 * controller and empties the pasted text. The row creates at most one sheet at a time and
 * refreshes its summary when shown and whenever the sheet finishes.
 */
#include "Prerequisites/Widgets/AppleDeveloperTokenSheet.h"

#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SorviSheetHeader.h"
#include "Common/Widgets/SorviSlidingChoice.h"
#include "Prerequisites/PrerequisiteEndpoints.h"
#include "platform/UrlOpener.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace sorvi {
namespace {

QString text(const char* key) { return localizedString(QLatin1String(key)); }

// The caption flag picks the scale: 0.85 of the normal point size for notes, 0.95 otherwise. The
// colour is set as a palette role rather than a fixed value, so it follows the theme.
QLabel* secondaryLabel(const QString& content, QWidget* parent, bool caption = true)
{
    auto* label = new QLabel(content, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * (caption ? 0.85 : 0.95));
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString defaultFileChooser(QWidget* parent, const QString& title)
{
    return QFileDialog::getOpenFileName(parent, title);
}

} // namespace

// An empty chooser falls back to the standard file dialog, so m_chooser can be called without a
// check. Passing one lets the key file be chosen without opening a dialog.
AppleDeveloperTokenSheet::AppleDeveloperTokenSheet(QWidget* parent, FileChooser chooser)
    : QDialog(parent)
    , m_chooser(chooser ? std::move(chooser) : FileChooser(&defaultFileChooser))
{
    setWindowTitle(text("apple_token_settings_title"));
    setModal(true);
    setFixedWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(16);

    auto* header = new SorviSheetHeader(QStringLiteral("key.fill"), palette().color(QPalette::Highlight),
        text("apple_token_settings_title"), text("apple_token_intro"), this);
    layout->addWidget(header);
    layout->addSpacing(4);

    m_sourceChoice = new SorviSlidingChoice(
        {{rawValue(AppleDeveloperTokenSource::signingKey), text("apple_token_source_signing")},
            {rawValue(AppleDeveloperTokenSource::pastedToken), text("apple_token_source_pasted")}},
        rawValue(AppleDeveloperTokenSource::signingKey), text("apple_token_settings_title"), this);
    // The guard keeps a selection made by syncFromController from being sent back as a user's
    // choice. A raw value that names no source falls back to the signing key.
    connect(m_sourceChoice, &SorviSlidingChoice::selectionChanged, this, [this](const QVariant& value) {
        if (!m_syncing)
            m_controller.setSource(appleDeveloperTokenSourceFromRawValue(value.toString())
                                       .value_or(AppleDeveloperTokenSource::signingKey));
    });
    layout->addWidget(m_sourceChoice);

    m_forms = new QStackedWidget(this);
    // The order is fixed: syncFromController shows the signing form as index 0 and the pasted form
    // as index 1.
    m_forms->addWidget(buildSigningForm());
    m_forms->addWidget(buildPastedForm());
    layout->addWidget(m_forms);
    layout->addWidget(buildHowTo());

    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_remove = new QPushButton(text("apple_token_button_remove"), this);
    adaptiveButtonStyle(m_remove, false);
    connect(m_remove, &QPushButton::clicked, &m_controller, &AppleDeveloperTokenSheetController::remove);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(
        localizedStringWithDefault(QStringLiteral("button_cancel"), std::nullopt, QStringLiteral("Cancel")), this);
    adaptiveButtonStyle(cancel, false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_verify = new QPushButton(text("apple_token_button_verify_save"), this);
    adaptiveButtonStyle(m_verify, true);
    m_verify->setDefault(true);
    connect(m_verify, &QPushButton::clicked, &m_controller, &AppleDeveloperTokenSheetController::verifyAndSave);
    buttons->addWidget(m_verify);
    layout->addSpacing(4);
    layout->addLayout(buttons);

    // The controller never touches the widgets itself; each change it reports leads to one full
    // refresh.
    connect(&m_controller, &AppleDeveloperTokenSheetController::changed, this,
        &AppleDeveloperTokenSheet::syncFromController);
    // Goes through accept() and so through done(), which means a sheet dismissed by the controller
    // is cleared like a cancelled one.
    connect(&m_controller, &AppleDeveloperTokenSheetController::dismissRequested, this, &QDialog::accept);
    connect(&m_controller, &AppleDeveloperTokenSheetController::removed, this, &AppleDeveloperTokenSheet::removed);
    // Must come after all the builders, because it dereferences the widgets they create. It also
    // sets the initial visibility of the message and the remove button.
    syncFromController();
}

QWidget* AppleDeveloperTokenSheet::buildSigningForm()
{
    auto* form = new QWidget(this);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_teamID = new QLineEdit(form);
    m_teamID->setPlaceholderText(text("apple_token_field_team_id"));
    // textEdited fires for typing but not for setText(), so these two fields need no m_syncing
    // guard.
    connect(m_teamID, &QLineEdit::textEdited, &m_controller, &AppleDeveloperTokenSheetController::setTeamID);
    m_keyID = new QLineEdit(form);
    m_keyID->setPlaceholderText(text("apple_token_field_key_id"));
    connect(m_keyID, &QLineEdit::textEdited, &m_controller, &AppleDeveloperTokenSheetController::setKeyID);
    layout->addWidget(m_teamID);
    layout->addWidget(m_keyID);
    auto* fileRow = new QHBoxLayout();
    fileRow->setSpacing(10);
    auto* choose = new QPushButton(text("apple_token_button_choose_p8"), form);
    adaptiveButtonStyle(choose, false);
    connect(choose, &QPushButton::clicked, this, &AppleDeveloperTokenSheet::chooseKeyFile);
    // Starts empty; syncFromController fills it with the controller's key status.
    m_keyFile = secondaryLabel({}, form, false);
    fileRow->addWidget(choose);
    fileRow->addWidget(m_keyFile, 1);
    layout->addLayout(fileRow);
    layout->addWidget(secondaryLabel(text("apple_token_signing_note"), form));
    return form;
}

QWidget* AppleDeveloperTokenSheet::buildPastedForm()
{
    auto* form = new QWidget(this);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_pasted = new QPlainTextEdit(form);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    m_pasted->setFont(mono);
    m_pasted->setFixedHeight(90);
    // QPlainTextEdit has no signal for user edits alone: textChanged also fires when
    // syncFromController sets the text, hence the guard.
    connect(m_pasted, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_syncing)
            m_controller.setPastedToken(m_pasted->toPlainText());
    });
    layout->addWidget(m_pasted);
    layout->addWidget(secondaryLabel(text("apple_token_pasted_note"), form));
    return form;
}

QWidget* AppleDeveloperTokenSheet::buildHowTo()
{
    auto* group = new QWidget(this);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* toggle = new QToolButton(group);
    toggle->setText(text("apple_token_howto_title"));
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setAutoRaise(true);
    layout->addWidget(toggle);

    auto* body = new QWidget(group);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 6, 0, 0);
    auto* explanation = new QLabel(text("apple_token_howto_body"), body);
    explanation->setWordWrap(true);
    explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bodyLayout->addWidget(explanation);
    auto* links = new QHBoxLayout();
    QString base = prerequisiteEndpoints().developerAccountBaseURL;
    // Each path below starts with a slash, so trailing ones are removed from the base to avoid a
    // double slash in the result.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const std::pair<const char*, QString> targets[] = {
        {"apple_token_link_identifiers", base + QStringLiteral("/account/resources/identifiers/list/mediaId")},
        {"apple_token_link_keys", base + QStringLiteral("/account/resources/authkeys/list")},
        {"apple_token_link_membership", base + QStringLiteral("/account#MembershipDetailsCard")},
    };
    for (const auto& [key, url] : targets) {
        // Both values are escaped because they land in markup, the address inside a quoted
        // attribute. The two-argument arg() substitutes in a single pass, so a percent sequence in
        // the address is not taken for a placeholder.
        auto* link = new QLabel(
            QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text(key).toHtmlEscaped()), body);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // QLabel does not open links by itself by default; the click is handed to the platform's
        // opener instead.
        connect(
            link, &QLabel::linkActivated, this, [](const QString& href) { platform::urlOpener().open(QUrl(href)); });
        links->addWidget(link);
    }
    links->addStretch(1);
    bodyLayout->addSpacing(4);
    bodyLayout->addLayout(links);
    body->setVisible(false);
    layout->addWidget(body);
    // The body starts hidden to match the unchecked button; from then on this handler keeps its
    // visibility and the arrow in step.
    connect(toggle, &QToolButton::toggled, this, [toggle, body](bool open) {
        body->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return group;
}

void AppleDeveloperTokenSheet::syncFromController()
{
    // Set for the whole refresh and cleared on the last line. An early return in between would
    // leave it set, and later pasted text and source choices would be ignored.
    m_syncing = true;
    const bool pasted = m_controller.source() == AppleDeveloperTokenSource::pastedToken;
    m_sourceChoice->setSelection(rawValue(m_controller.source()));
    m_forms->setCurrentIndex(pasted ? 1 : 0);
    // Text is replaced only when it differs. Setting it moves the cursor, so an unconditional
    // write would disturb someone typing in the middle of a field whenever their own edit came
    // back through the controller.
    if (m_teamID->text() != m_controller.teamID())
        m_teamID->setText(m_controller.teamID());
    if (m_keyID->text() != m_controller.keyID())
        m_keyID->setText(m_controller.keyID());
    if (m_pasted->toPlainText() != m_controller.pastedToken())
        m_pasted->setPlainText(m_controller.pastedToken());
    m_keyFile->setText(m_controller.privateKeyStatus());
    m_message->setText(m_controller.message());
    m_message->setVisible(!m_controller.message().isEmpty());
    // The local variable hides the widget's palette() method, which is why the sheet's own palette
    // is read through this->.
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText,
        m_controller.messageIsError() ? QColor(Qt::red) : this->palette().color(QPalette::PlaceholderText));
    m_message->setPalette(palette);
    m_remove->setVisible(m_controller.hasSaved());
    // Disabled while a check is running, so the button cannot start a second one.
    m_verify->setEnabled(!m_controller.verifying());
    m_syncing = false;
}

void AppleDeveloperTokenSheet::chooseKeyFile()
{
    const QString path = m_chooser(this, text("apple_token_button_choose_p8"));
    // The path is passed on as it is, so after a cancelled dialog the controller receives an empty
    // one.
    m_controller.applyKeyFile(path);
}

void AppleDeveloperTokenSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Loading happens on show rather than in the constructor; the fields are then filled through
    // the changed signal.
    m_controller.loadStored();
}

void AppleDeveloperTokenSheet::done(int result)
{
    // Whatever closes the sheet, the check stops and no secret stays in it.
    m_controller.closed();
    // m_syncing is false here, so the textChanged this causes also passes the now empty text to
    // the controller.
    m_pasted->clear();
    // Comes last because it hides the dialog and emits finished, on which the settings row
    // refreshes its summary; by then the controller has been told and the editor is empty.
    QDialog::done(result);
}

AppleDeveloperTokenSettingsRow::AppleDeveloperTokenSettingsRow(std::function<void()> onRemoved, QWidget* parent)
    : QWidget(parent)
    , m_onRemoved(std::move(onRemoved))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QVBoxLayout();
    label->setSpacing(2);
    auto* title = new QLabel(text("apple_token_settings_title"), this);
    // The key symbol only where the font draws it, never as an empty box.
    if (QFontMetrics(title->font()).inFontUcs4(0x1F511))
        title->setText(QStringLiteral("\U0001F511 ") + title->text());
    // Takes the current summary directly; later texts arrive through the summaryChanged connection
    // below.
    m_summaryLabel = secondaryLabel(m_summary.summary(), this);
    m_summaryLabel->setContentsMargins(28, 0, 0, 0);
    label->addWidget(title);
    label->addWidget(m_summaryLabel);
    layout->addLayout(label, 1);
    m_button = new QPushButton(this);
    connect(m_button, &QPushButton::clicked, this, &AppleDeveloperTokenSettingsRow::openSheet);
    layout->addWidget(m_button);
    connect(&m_summary, &AppleDeveloperTokenSettingsSummary::summaryChanged, m_summaryLabel, &QLabel::setText);
    connect(&m_summary, &AppleDeveloperTokenSettingsSummary::configuredChanged, this,
        &AppleDeveloperTokenSettingsRow::updateButton);
    // Gives the button its first caption, as configuredChanged only covers later changes.
    updateButton();
}

void AppleDeveloperTokenSettingsRow::updateButton()
{
    m_button->setText(text(m_summary.configured() ? "apple_token_button_manage" : "apple_token_button_setup"));
}

void AppleDeveloperTokenSettingsRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Refreshed each time the row is shown, so changes made elsewhere while it was hidden are
    // picked up.
    m_summary.refreshSummary();
}

void AppleDeveloperTokenSettingsRow::openSheet()
{
    // m_sheet is a QPointer and turns null when the closed sheet is deleted. That makes this test
    // valid and lets a later click create a new sheet.
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    m_sheet = new AppleDeveloperTokenSheet(window());
    // Without this a closed sheet would live on as a child of the window, m_sheet would stay set,
    // and the button would only raise the hidden dialog.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &AppleDeveloperTokenSheet::removed, this, [this] {
        // Calling an empty std::function throws, so a row built without a callback needs this
        // check.
        if (m_onRemoved)
            m_onRemoved();
    });
    // finished is emitted for accepted and cancelled sheets alike, so the summary is read again in
    // both cases.
    connect(m_sheet, &QDialog::finished, this, [this] { m_summary.refreshSummary(); });
    // open() returns at once instead of waiting for the dialog, so the results have to arrive
    // through the connections above, made before it is shown.
    m_sheet->open();
}

} // namespace sorvi
