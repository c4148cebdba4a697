// Feeds arbitrary bytes to the property-list readers and the track drop
// payload parser, as a drag from another application could.

#include "MusicAutomation/MusicTrackDropPayload.h"
#include "MusicAutomation/PropertyListReader.h"
#include "platform/DropPasteboard.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    using namespace sorvi;
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(size));

    if (const auto value = PropertyListReader::read(data))
        (void)drop::collectDropStrings(*value);
    (void)PropertyListReader::readXml(data);
    (void)PropertyListReader::readBinary(data);

    // One item offers the bytes under every type the parser reads; a second
    // one cuts album references from their start.
    const QString text = QStringLiteral("public.utf8-plain-text");
    const QString dataType = QStringLiteral("public.data");
    const QString metadata = QStringLiteral("com.apple.Music.metadata");
    const QString oidl = QStringLiteral("com.apple.Music.Oidl");
    const QString dsid = QStringLiteral("com.apple.Music.Dsid");
    const platform::InMemoryDropPasteboard pasteboard({
        {{metadata, dataType, text}, {{text, QString::fromUtf8(data)}}, {{metadata, data}, {dataType, data}}},
        {{oidl, dsid}, {}, {{oidl, data.left(8)}, {dsid, data.mid(8, 4)}}},
    });
    (void)MusicTrackDropPayload::isEligible(pasteboard);
    const MusicTrackDropPayload payload = MusicTrackDropPayload::parse(pasteboard);
    for (const QString& url : payload.storeURLs)
        (void)storeTrackID(url);
    return 0;
}
