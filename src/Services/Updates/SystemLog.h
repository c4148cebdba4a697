#pragma once

#include <QLoggingCategory>
#include <QString>

namespace sorvi {

// The updater and the artist-table check report to the system log (the
// journal through standard error), never to the app log.
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)

void writeUpdatesSystemLog(const QString& line);

} // namespace sorvi
