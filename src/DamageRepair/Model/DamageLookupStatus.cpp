/*
 * Turns a lookup status into a JSON object with one key, the case name, and back, and compares and
 * hashes it. Writing and reading take the key from the same name function, so the two cannot drift
 * apart. The message takes part for the error case alone, in JSON, equality and hash alike.
 */
#include "DamageRepair/Model/DamageLookupStatus.h"

#include <array>

namespace sorvi {
namespace {

using Kind = DamageLookupStatus::Kind;
// fromJson looks for these names only, so a kind missing here could be written by toJson but not
// read back.
constexpr std::array<Kind, 6> allKinds{
    Kind::pending, Kind::searching, Kind::found, Kind::noChange, Kind::notFound, Kind::error};

} // namespace

QString DamageLookupStatus::caseName(Kind kind)
{
    switch (kind) {
    case Kind::pending:
        return QStringLiteral("pending");
    case Kind::searching:
        return QStringLiteral("searching");
    case Kind::found:
        return QStringLiteral("found");
    case Kind::noChange:
        return QStringLiteral("noChange");
    case Kind::notFound:
        return QStringLiteral("notFound");
    case Kind::error:
        return QStringLiteral("error");
    }
    return {};
}

QJsonObject DamageLookupStatus::toJson() const
{
    QJsonObject inner;
    if (kind == Kind::error)
        inner.insert(QStringLiteral("_0"), message);
    return QJsonObject{{caseName(kind), inner}};
}

std::optional<DamageLookupStatus> DamageLookupStatus::fromJson(
    const QJsonObject& object, const QString& codingPath, DecodingError* error)
{
    auto fail = [&](const QString& path, const QString& description) -> std::optional<DamageLookupStatus> {
        if (error)
            *error = DecodingError{path, description};
        return std::nullopt;
    };
    std::optional<Kind> chosen;
    int caseKeys = 0;
    for (Kind kind : allKinds) {
        if (object.contains(caseName(kind))) {
            chosen = kind;
            ++caseKeys;
        }
    }
    // Keys that are no case name are not counted: {"found": {}, "x": 1} passes, while {} counts 0
    // and {"found": {}, "error": {}} counts 2, and both fail.
    if (caseKeys != 1)
        return fail(codingPath, QStringLiteral("Invalid number of keys found, expected one."));
    const QString key = caseName(*chosen);
    const QString path = codingPath.isEmpty() ? key : codingPath + QLatin1Char('.') + key;
    const QJsonValue inner = object.value(key);
    if (!inner.isObject())
        return fail(path, QStringLiteral("Expected Object but found another type."));
    // What the inner object holds is ignored for the cases without a message.
    if (*chosen != Kind::error)
        return DamageLookupStatus{*chosen, {}};
    const QJsonValue payload = inner.toObject().value(QStringLiteral("_0"));
    if (!payload.isString())
        return fail(path + QStringLiteral("._0"), QStringLiteral("Expected String for the error message."));
    return DamageLookupStatus::error(payload.toString());
}

bool operator==(const DamageLookupStatus& a, const DamageLookupStatus& b)
{
    if (a.kind != b.kind)
        return false;
    return a.kind != Kind::error || a.message == b.message;
}

size_t qHash(const DamageLookupStatus& status, size_t seed)
{
    seed = QtPrivate::QHashCombine()(seed, static_cast<int>(status.kind));
    // Mixed in just for errors, as operator== ignores the message elsewhere and equal values must
    // hash alike.
    if (status.kind == Kind::error)
        seed = QtPrivate::QHashCombine()(seed, status.message);
    return seed;
}

} // namespace sorvi
