#pragma once

#include <QString>

namespace sorvi {

// Runner output reaches the logs one line at a time, so a private key printed
// line by line never holds its BEGIN and its END in one text, where the log's
// redaction would find the block. This carries the block across the lines of
// one stream: from a BEGIN line without its END up to the END line, the key
// becomes the redaction mark. One instance per stream (a run log, a log being
// copied), used on one thread at a time.
class PrivateKeyBlockRedaction
{
public:
    // The line with the part of a block that spans lines replaced by the
    // mark, the rest as it was. Cheap enough for every line of a large log.
    QString carry(const QString& line);
    // carry, then AppLog::redact.
    QString redact(const QString& line);
    bool insideBlock() const { return m_inside; }
    void reset() { m_inside = false; }

private:
    bool m_inside = false;
};

} // namespace sorvi
