#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace sorvi {

class UpdateManager;

// What the About window shows and where its links lead; follows the shared
// update manager's state. GUI thread.
class AboutController : public QObject
{
    Q_OBJECT

public:
    static constexpr auto FeedbackAddress = "feedback@sorvi.talvo.ink";
    static constexpr auto CommunityURL = "https://sorvi.talvo.ink/community";
    static constexpr auto WebsiteFallbackHost = "sorvi.talvo.ink";
    static constexpr auto LicenceURL = "https://www.openssl.org/source/license.html";
    static constexpr int ContentColumnWidth = 460;
    static constexpr int ActionButtonSpacing = 10;

    explicit AboutController(UpdateManager& updates, QObject* parent = nullptr);

    // From the information dictionary, with their fallbacks.
    static QString version();
    static QString build();
    static QString copyright();
    static std::optional<QUrl> privacyPolicyURL();
    static QUrl websiteURL();
    static QString websiteHost();
    static QUrl feedbackURL();
    static int checkButtonWidth();

    bool isChecking() const;
    QString checkButtonTitle() const;
    bool checkButtonEnabled() const;
    // Under the check button: why no check can be made, or what the last
    // check came to.
    QString updateStatusText() const;
    void checkForUpdates();

signals:
    // The update state the check button follows changed.
    void changed();

private:
    UpdateManager& m_updates;
};

} // namespace sorvi
