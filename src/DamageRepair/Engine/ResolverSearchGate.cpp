#include "DamageRepair/Engine/ResolverSearchGate.h"

#include "Common/StrictJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace sorvi {
namespace {

const QString DiagnosticPrefix = QStringLiteral("DIAGNOSTIC|");
constexpr qint64 BlockedCount = 5;

} // namespace

void applyResolverDiagnostic(const QString& line, ResolverSearchGate& gate)
{
    if (!line.startsWith(DiagnosticPrefix))
        return;
    // A cheap test first keeps JSON parsing to the three events read here.
    if (!line.contains(QLatin1String("itunes_rate_limited")) && !line.contains(QLatin1String("itunes_search_blocked"))
        && !line.contains(QLatin1String("network_stats")))
        return;
    QJsonParseError parseError;
    const QJsonDocument document
        = QJsonDocument::fromJson(QStringView(line).mid(DiagnosticPrefix.size()).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject object = document.object();
    const QJsonValue event = object.value(QLatin1String("event"));
    if (!event.isString())
        return;
    const QString name = event.toString();
    if (name == QLatin1String("itunes_rate_limited")) {
        const QJsonValue gateName = object.value(QLatin1String("gate"));
        if (!gateName.isString() || gateName.toString() != QLatin1String("search"))
            return;
        if (const auto consecutive = jsonInteger(object.value(QLatin1String("consecutive"))))
            gate.consecutiveBlocked = *consecutive;
        else
            gate.consecutiveBlocked += 1;
        gate.searchOKAtLastBlock = gate.searchOK;
    } else if (name == QLatin1String("itunes_search_blocked")) {
        gate.consecutiveBlocked = std::max(gate.consecutiveBlocked, BlockedCount);
        gate.searchOKAtLastBlock = gate.searchOK;
    } else if (name == QLatin1String("network_stats")) {
        const QJsonValue search = object.value(QLatin1String("itunes")).toObject().value(QLatin1String("search"));
        if (!object.value(QLatin1String("itunes")).isObject() || !search.isObject())
            return;
        const auto ok = jsonInteger(search.toObject().value(QLatin1String("ok")));
        if (!ok)
            return;
        gate.searchOK = *ok;
        const QJsonValue blocked = search.toObject().value(QLatin1String("blocked"));
        if (blocked.isBool() && blocked.toBool()) {
            gate.consecutiveBlocked = std::max(gate.consecutiveBlocked, BlockedCount);
            gate.searchOKAtLastBlock = *ok;
        } else if (gate.searchOKAtLastBlock < *ok) {
            gate.consecutiveBlocked = 0;
        }
    }
}

} // namespace sorvi
