/*
 * Builds the busy error and finds the text to show for a caught exception: the types with their
 * own description are tried by dynamic_cast, and what() is the fallback, read as UTF-8.
 */
#include "MusicAutomation/RegroupError.h"

#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "MusicAutomation/DirtyTrackToolError.h"

namespace sorvi {

RegroupError RegroupError::busy()
{
    return {Kind::Busy,
        localizedStringWithDefault(QStringLiteral("regroup_busy"), std::nullopt,
            QStringLiteral("Music is being updated. Try again after the current operation finishes."))};
}

QString errorDescription(const std::exception& error)
{
    if (const auto* regroup = dynamic_cast<const RegroupError*>(&error))
        return regroup->errorDescription();
    if (const auto* tool = dynamic_cast<const DirtyTrackToolError*>(&error))
        return tool->localizedDescription();
    if (const auto* domain = dynamic_cast<const DomainError*>(&error))
        return domain->description();
    return QString::fromUtf8(error.what());
}

QString errorDescription(std::exception_ptr error)
{
    // Rethrowing gives access to the exception behind the pointer, which must not be null.
    // Exceptions not derived from std::exception get the fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorDescription(e);
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

} // namespace sorvi
