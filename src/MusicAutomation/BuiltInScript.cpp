#include "MusicAutomation/BuiltInScript.h"

#include "Common/DomainError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace sorvi {

QString builtInScriptText(const QString& resourcePath, const QString& errorDomain)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw DomainError(errorDomain, ENOENT,
            QStringLiteral("The built-in script %1 is missing.").arg(QFileInfo(resourcePath).fileName()));
    return QString::fromUtf8(file.readAll());
}

QString base64JsonExpression(const QByteArray& json)
{
    return QStringLiteral("JSON.parse($.NSString.alloc.initWithDataEncoding("
                          "$.NSData.alloc.initWithBase64EncodedStringOptions('%1', 0), $.NSUTF8StringEncoding).js)")
        .arg(QString::fromLatin1(json.toBase64()));
}

} // namespace sorvi
