#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace sorvi {

// The 32 raw bytes of an Ed25519 public key written in base64; none for
// anything else, which leaves updates unconfigured.
std::optional<QByteArray> decodeUpdatePublicKey(const QString& base64);

// Whether signatureBase64 is a valid Ed25519 signature of data by the key.
bool verifyUpdateSignature(const QByteArray& publicKey, const QString& signatureBase64, const QByteArray& data);

} // namespace sorvi
