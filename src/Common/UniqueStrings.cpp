#include "Common/UniqueStrings.h"

#include <QSet>

namespace sorvi {

QStringList normalizedUniqueStrings(const QStringList& list)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& entry : list) {
        QString trimmed = entry.trimmed();
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        result.append(std::move(trimmed));
    }
    return result;
}

} // namespace sorvi
