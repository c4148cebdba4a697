#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace sorvi {
namespace AppleDeveloperToken {

// The answer of the catalogue to one token.
struct VerificationResult
{
    enum class Kind { accepted, rejected, inconclusive };
    Kind kind = Kind::inconclusive;
    QString reason; // for inconclusive

    static VerificationResult accepted() { return {Kind::accepted, {}}; }
    static VerificationResult rejected() { return {Kind::rejected, {}}; }
    static VerificationResult inconclusive(QString reason) { return {Kind::inconclusive, std::move(reason)}; }
    bool operator==(const VerificationResult&) const = default;
};

inline constexpr int VerificationTimeoutMs = 15000;

// The storefront record of the United States on the catalogue host.
QUrl storefrontCheckURL();

VerificationResult verificationResultFor(int httpStatus);

} // namespace AppleDeveloperToken

// One asynchronous check of a token against the catalogue, on the thread
// that starts it; the thread is never blocked. finished() is emitted once,
// unless the check was cancelled first. Deletes itself after finishing.
class TokenVerificationTask : public QObject
{
    Q_OBJECT

public:
    static TokenVerificationTask* start(const QString& token, QObject* parent = nullptr);
    // No finished() after this; the request is aborted.
    void cancel();

signals:
    void finished(const sorvi::AppleDeveloperToken::VerificationResult& result);

private:
    explicit TokenVerificationTask(QObject* parent);
    void complete();

    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
};

} // namespace sorvi
