#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QMap>
#include <QString>

namespace sorvi {

// A member of an event payload as far as a payload field can hold it; any
// other value is only checked.
struct PayloadJsonValue
{
    enum class Type : quint8 { missing, null, boolean, number, string, stringMap, other };
    Type type = Type::missing;
    bool boolean = false;
    double number = 0;
    QString string;
    QMap<QString, QString> stringMap; // an object whose members are all strings
};

// Reads a JSON object from its UTF-8 bytes by the rules of
// QJsonDocument::fromJson, without building the document: the same texts are
// accepted (a leading byte-order mark, any escaped character standing for
// itself, numbers as QByteArray reads them, nesting to 1024 levels) and the
// same refused, and of repeated keys the last one counts. Only the members
// named in keys are kept, each in values at its key's place.
class PayloadJsonReader
{
public:
    static bool readObject(
        QByteArrayView json, const QLatin1StringView* keys, qsizetype keyCount, PayloadJsonValue* values);

    static constexpr int NestingLimit = 1024;
};

} // namespace sorvi
