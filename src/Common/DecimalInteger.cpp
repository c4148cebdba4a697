#include "Common/DecimalInteger.h"

#include <limits>

namespace sorvi {
namespace {

std::optional<qint64> parse(QStringView text, bool allowSign)
{
    bool negative = false;
    qsizetype index = 0;
    if (allowSign && !text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        index = 1;
    }
    if (index >= text.size())
        return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN fits.
    qint64 value = 0;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    for (; index < text.size(); ++index) {
        const char16_t c = text[index].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == minimum)
            return std::nullopt;
        return -value;
    }
    return value;
}

} // namespace

std::optional<qint64> parseDecimalInteger(QStringView text) { return parse(text, true); }

std::optional<qint64> parseDecimalDigits(QStringView text) { return parse(text, false); }

} // namespace sorvi
