/*
 * Asks the catalogue about a token with a single GET that carries it as a bearer header. start
 * creates the task and sends the request, and complete turns the reply into a VerificationResult,
 * emits it and schedules the task's deletion. The manager is a child of the task, so whatever it
 * still owns goes with the task.
 */
#include "Prerequisites/AppleDeveloperTokenVerification.h"

#include "Prerequisites/PrerequisiteEndpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace sorvi {
namespace AppleDeveloperToken {

QUrl storefrontCheckURL()
{
    QString base = prerequisiteEndpoints().appleMusicAPIBaseURL;
    // A base that ends in one or more slashes still gets exactly one before "v1".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/v1/storefronts/us"));
}

VerificationResult verificationResultFor(int httpStatus)
{
    if (httpStatus == 200)
        return VerificationResult::accepted();
    if (httpStatus == 401 || httpStatus == 403)
        return VerificationResult::rejected();
    // Other answers, such as 429 or 500, say nothing about the token itself, so they must not
    // count as a rejection.
    return VerificationResult::inconclusive(QStringLiteral("HTTP %1").arg(httpStatus));
}

} // namespace AppleDeveloperToken

TokenVerificationTask::TokenVerificationTask(QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{ }

TokenVerificationTask* TokenVerificationTask::start(const QString& token, QObject* parent)
{
    auto* task = new TokenVerificationTask(parent);
    QNetworkRequest request(AppleDeveloperToken::storefrontCheckURL());
    request.setTransferTimeout(AppleDeveloperToken::VerificationTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    task->m_reply = task->m_manager->get(request);
    connect(task->m_reply, &QNetworkReply::finished, task, &TokenVerificationTask::complete);
    return task;
}

void TokenVerificationTask::cancel()
{
    // Set before abort(), which emits the reply's finished signal at once and so runs complete();
    // the flag makes that call return without a result.
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
    deleteLater();
}

void TokenVerificationTask::complete()
{
    if (m_cancelled)
        return;
    using AppleDeveloperToken::VerificationResult;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    VerificationResult result;
    // The status comes before the error because Qt reports a 401 as an error too; tested the other
    // way round, a rejection would turn into inconclusive.
    if (status.isValid())
        result = AppleDeveloperToken::verificationResultFor(status.toInt());
    else if (m_reply->error() != QNetworkReply::NoError)
        result = VerificationResult::inconclusive(m_reply->errorString());
    else
        result = AppleDeveloperToken::verificationResultFor(0);
    // Deletion is deferred because this code runs inside the reply's own signal.
    m_reply->deleteLater();
    emit finished(result);
    deleteLater();
}

} // namespace sorvi
