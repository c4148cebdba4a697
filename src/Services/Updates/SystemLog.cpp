#include "Services/Updates/SystemLog.h"

namespace sorvi {

Q_LOGGING_CATEGORY(lcUpdates, "sorvi.updates")

void writeUpdatesSystemLog(const QString& line) { qCWarning(lcUpdates, "%s", qUtf8Printable(line)); }

} // namespace sorvi
