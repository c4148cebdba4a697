// Feeds arbitrary bytes to the update feed reader, as a hostile or broken
// feed server could.

#include "Services/Updates/AppcastFeedReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const auto items = sorvi::readApplicableAppcastItems(data, QStringLiteral("12.0.0"));
    for (const auto& item : items)
        if (item.versionString.isEmpty())
            __builtin_trap();
    (void)sorvi::bestAppcastItem(items);
    return 0;
}
