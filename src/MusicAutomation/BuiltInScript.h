#pragma once

#include <QByteArray>
#include <QString>

namespace sorvi {

// The text of a Music app script compiled into the program as a Qt resource
// (":/…"). Throws DomainError of the given domain when it is missing.
QString builtInScriptText(const QString& resourcePath, const QString& errorDomain);

// A JavaScript-for-Automation expression whose value is the given JSON. The
// JSON travels as a Base64 literal, so no text inside it (track names from the
// library, say) can change what the program does. Needs
// ObjC.import('Foundation') earlier in the program.
QString base64JsonExpression(const QByteArray& json);

} // namespace sorvi
