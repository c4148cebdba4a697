#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

// The libcrypto calls the application makes. Nothing signs or verifies at
// start-up, and linking the library would cost every launch its loading and
// relocation; it is loaded the first time a call is needed.
#define SORVI_CRYPTO_FUNCTIONS(X)                                                                                      \
    X(BIO_free_all)                                                                                                    \
    X(BIO_new_mem_buf)                                                                                                 \
    X(BN_bn2binpad)                                                                                                    \
    X(ECDSA_SIG_free)                                                                                                  \
    X(ECDSA_SIG_get0_r)                                                                                                \
    X(ECDSA_SIG_get0_s)                                                                                                \
    X(ERR_clear_error)                                                                                                 \
    X(ERR_error_string_n)                                                                                              \
    X(ERR_get_error)                                                                                                   \
    X(EVP_DigestSign)                                                                                                  \
    X(EVP_DigestSignInit)                                                                                              \
    X(EVP_DigestVerify)                                                                                                \
    X(EVP_DigestVerifyInit)                                                                                            \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_PKEY_free)                                                                                                   \
    X(EVP_PKEY_get_base_id)                                                                                            \
    X(EVP_PKEY_get_group_name)                                                                                         \
    X(EVP_PKEY_new_raw_public_key)                                                                                     \
    X(EVP_sha256)                                                                                                      \
    X(PEM_read_bio_PrivateKey)                                                                                         \
    X(d2i_ECDSA_SIG)

namespace sorvi::platform {

struct CryptoFunctions
{
#define SORVI_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    SORVI_CRYPTO_FUNCTIONS(SORVI_CRYPTO_MEMBER)
#undef SORVI_CRYPTO_MEMBER
};

// Any thread; loaded once. Null when the library or one of its functions
// cannot be found: callers fail as they would on a refused key.
const CryptoFunctions* crypto();

} // namespace sorvi::platform
