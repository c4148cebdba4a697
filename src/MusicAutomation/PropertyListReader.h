#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace sorvi {

// Reads XML and binary property lists from outside the application (drag
// data), so every input is untrusted: nesting, object counts, offsets and
// sizes are checked and nothing is read out of bounds. A value comes back as
// a QVariant holding QString (string), qlonglong or qulonglong (integer),
// double (real), bool, QByteArray (data), QDateTime (date), QVariantList
// (array) or QVariantMap (dictionary). Anything malformed gives nothing.
class PropertyListReader
{
public:
    // Deeper nesting than this is refused.
    static constexpr int MaxDepth = 64;
    // At most this many values are built from one input, so shared objects
    // of a binary list cannot blow up into an exponential tree.
    static constexpr qsizetype MaxValues = 200000;

    // Binary when the data starts with the binary signature, else XML.
    static std::optional<QVariant> read(const QByteArray& data);
    static std::optional<QVariant> readBinary(const QByteArray& data);
    static std::optional<QVariant> readXml(const QByteArray& data);

    static bool hasBinarySignature(const QByteArray& data);
};

} // namespace sorvi
