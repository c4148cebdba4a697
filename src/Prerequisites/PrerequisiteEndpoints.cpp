/*
 * Supplies the web addresses and archive digests that the setup works with. A stored override is
 * handed out whole; without one, a call builds the defaults afresh and merges in digests read from
 * the user defaults. The returned value is the caller's own copy, so changing it affects nobody
 * else.
 */
#include "Prerequisites/PrerequisiteEndpoints.h"

#include "Prerequisites/OverrideSlot.h"
#include "platform/UserDefaults.h"

#include <QVariantMap>

namespace sorvi {
namespace {

OverrideSlot<PrerequisiteEndpoints> overridden;

} // namespace

PrerequisiteEndpoints PrerequisiteEndpoints::builtIn()
{
    PrerequisiteEndpoints endpoints;
    endpoints.vendorRuntimeSourceName = QStringLiteral("talvo");
    endpoints.vendorRuntimeBaseURL
        = QStringLiteral("https://sorvi.talvo.ink/updates/runtime/python-build-standalone/20260408");
    endpoints.githubRuntimeBaseURL
        = QStringLiteral("https://github.com/astral-sh/python-build-standalone/releases/download/20260408");
    // The suffix is joined by plain concatenation, so it has to bring the slash that the index
    // lacks: ".../simple" takes "/pip/", while ".../simple/" takes "pip/".
    const auto mirror = [](const QString& host, const QString& index, const QString& probeSuffix) {
        return PythonPackageSource{host, index, index + probeSuffix, true};
    };
    endpoints.packageSources = {
        PythonPackageSource{
            QStringLiteral("pypi.org"), std::nullopt, QStringLiteral("https://pypi.org/simple/pip/"), false},
        mirror(QStringLiteral("pypi.tuna.tsinghua.edu.cn"), QStringLiteral("https://pypi.tuna.tsinghua.edu.cn/simple"),
            QStringLiteral("/pip/")),
        mirror(QStringLiteral("mirrors.aliyun.com"), QStringLiteral("https://mirrors.aliyun.com/pypi/simple/"),
            QStringLiteral("pip/")),
        mirror(QStringLiteral("mirrors.ustc.edu.cn"), QStringLiteral("https://mirrors.ustc.edu.cn/pypi/web/simple"),
            QStringLiteral("/pip/")),
    };
    endpoints.appleMusicAPIBaseURL = QStringLiteral("https://api.music.apple.com");
    endpoints.developerAccountBaseURL = QStringLiteral("https://developer.apple.com");
    return endpoints;
}

PrerequisiteEndpoints prerequisiteEndpoints()
{
    // An override is returned before the user defaults are read, so it has to bring its own
    // digests.
    if (const auto endpoints = overridden.get())
        return *endpoints;
    PrerequisiteEndpoints endpoints = PrerequisiteEndpoints::builtIn();
    const QVariantMap digests
        = platform::UserDefaults::standard().object(QStringLiteral("managedPythonArchiveDigests")).toMap();
    // Keys are taken as they stand, while values are normalised: " AB12 " is stored as "ab12". A
    // blank value adds no entry, which leaves that archive refused.
    for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
        const QString digest = it.value().toString().trimmed().toLower();
        if (!digest.isEmpty())
            endpoints.runtimeArchiveDigests.insert(it.key(), digest);
    }
    return endpoints;
}

void setPrerequisiteEndpointsOverride(std::optional<PrerequisiteEndpoints> endpoints)
{
    overridden.set(std::move(endpoints));
}

} // namespace sorvi
