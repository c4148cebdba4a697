#pragma once

#include <QString>

namespace sorvi {

// The resolver's catalogue-search state as its diagnostic lines tell it; a
// fresh one for every resolver process.
struct ResolverSearchGate
{
    qint64 consecutiveBlocked = 0;
    qint64 searchOK = 0;
    qint64 searchOKAtLastBlock = 0;

    bool isBlocked() const { return consecutiveBlocked > 4; }
};

// Applies one standard-error line: "DIAGNOSTIC|" and a JSON object whose
// event is a rate-limit refusal of the search gate, a blocked search or the
// network statistics. Anything else is ignored.
void applyResolverDiagnostic(const QString& line, ResolverSearchGate& gate);

} // namespace sorvi
