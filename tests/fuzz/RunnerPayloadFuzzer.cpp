// Feeds arbitrary bytes to the runner's event payload parsers, as the JSON
// of every payload kind and as a whole line, and stops at the first reading
// that differs from QJsonDocument's.

#include "Runner/PayloadReference.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    using namespace sorvi;
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(size));
    QStringList lines = test::payloadLinesCarrying(data);
    lines.append(QString::fromUtf8(data));
    for (const QString& line : lines) {
        if (const char* prefix = test::payloadParserDifference(line)) {
            std::fprintf(stderr, "%s payload read otherwise than by QJsonDocument: %s\n", prefix, qPrintable(line));
            std::abort();
        }
    }
    return 0;
}
