#include "platform/Crypto.h"

#include <QDebug>
#include <QLibrary>

namespace sorvi::platform {

const CryptoFunctions* crypto()
{
    static const CryptoFunctions* const loaded = []() -> const CryptoFunctions* {
        // The ABI the headers were built against: OpenSSL 3.
        static QLibrary library(QStringLiteral("crypto"), 3);
        if (!library.load()) {
            qWarning().noquote() << "libcrypto could not be loaded:" << library.errorString();
            return nullptr;
        }
        static CryptoFunctions functions;
        bool complete = true;
#define SORVI_CRYPTO_RESOLVE(name)                                                                                     \
    functions.name = reinterpret_cast<decltype(&::name)>(library.resolve(#name));                                      \
    complete = complete && functions.name;
        SORVI_CRYPTO_FUNCTIONS(SORVI_CRYPTO_RESOLVE)
#undef SORVI_CRYPTO_RESOLVE
        if (!complete) {
            qWarning() << "libcrypto lacks a function this application calls";
            return nullptr;
        }
        return &functions;
    }();
    return loaded;
}

} // namespace sorvi::platform
