#include "Common/PrivateKeyBlockRedaction.h"

#include <QStringList>

#include <gtest/gtest.h>

using sorvi::PrivateKeyBlockRedaction;

namespace {

QStringList carried(const QStringList& lines)
{
    PrivateKeyBlockRedaction redaction;
    QStringList result;
    for (const QString& line : lines)
        result << redaction.carry(line);
    return result;
}

} // namespace

TEST(PrivateKeyBlockRedaction, CarriesAKeyAcrossLinesAndNothingElse)
{
    struct Case
    {
        const char* name;
        QStringList lines;
        QStringList expected;
    };
    const Case cases[] = {
        {"a key one line at a time",
            {"before", "-----BEGIN PRIVATE KEY-----", "MIIEvQ", "abc=", "-----END PRIVATE KEY-----", "after"},
            {"before", "<redacted>", "<redacted>", "<redacted>", "<redacted>", "after"}},
        {"text around the markers stays",
            {"key: -----BEGIN EC PRIVATE KEY----- MHcC", "-----END EC PRIVATE KEY----- done"},
            {"key: <redacted>", "<redacted> done"}},
        // A whole block in one line is left to the log's own rule; a second
        // one that opens after it is carried.
        {"a whole block, then one that spans lines",
            {"-----BEGIN PRIVATE KEY-----x-----END PRIVATE KEY----- -----BEGIN OPENSSH PRIVATE KEY-----", "b3Blbn",
                "-----END OPENSSH PRIVATE KEY-----"},
            {"-----BEGIN PRIVATE KEY-----x-----END PRIVATE KEY----- <redacted>", "<redacted>", "<redacted>"}},
        {"a key without its end takes the rest", {"-----BEGIN RSA PRIVATE KEY-----", "MIIE", "more"},
            {"<redacted>", "<redacted>", "<redacted>"}},
        {"public keys and lone ends are no secret",
            {"-----BEGIN PUBLIC KEY-----", "MIIB", "-----END PUBLIC KEY-----", "-----END PRIVATE KEY-----"},
            {"-----BEGIN PUBLIC KEY-----", "MIIB", "-----END PUBLIC KEY-----", "-----END PRIVATE KEY-----"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carried(c.lines), c.expected) << c.name;

    PrivateKeyBlockRedaction redaction;
    EXPECT_EQ(redaction.redact(QStringLiteral("-----BEGIN PRIVATE KEY----- token=abc")), QStringLiteral("<redacted>"));
    EXPECT_TRUE(redaction.insideBlock());
    redaction.reset();
    EXPECT_EQ(redaction.redact(QStringLiteral("token=abc")), QStringLiteral("token=<redacted>"));
}
