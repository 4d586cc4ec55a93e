/*
 * Verifies an ECDSA P-256 signature over SHA-256 with OpenSSL. The constructor parses a PEM public
 * key and sets up a digest-verify context. Update feeds message bytes into that context, and
 * Verify checks a DER-encoded signature against everything fed so far. Impl owns the key and the
 * context and frees both.
 */
#ifndef _WIN32

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/signature.h"

namespace platform {

struct SignatureVerifier::Impl {
    EVP_PKEY* key = nullptr;
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() {
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
    }
};

SignatureVerifier::SignatureVerifier(const std::string& publicKeyPem) : impl_(std::make_unique<Impl>()) {
    BIO* bio = BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size()));
    if (bio) {
        impl_->key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    char curve[64] = {};
    size_t curveLength = 0;
    // The key must parse, be an EC key and name its group prime256v1; any other key type or curve
    // is refused.
    if (!impl_->key || EVP_PKEY_get_base_id(impl_->key) != EVP_PKEY_EC ||
        !EVP_PKEY_get_utf8_string_param(impl_->key, "group", curve, sizeof curve, &curveLength) ||
        std::string(curve) != "prime256v1")
        throw SignatureError("Открытый ключ не является ключом ECDSA P-256 в формате PEM");
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestVerifyInit(impl_->ctx, nullptr, EVP_sha256(), nullptr, impl_->key) != 1)
        throw SignatureError("Не удалось начать проверку подписи (OpenSSL)");
}

SignatureVerifier::~SignatureVerifier() = default;

void SignatureVerifier::Update(const void* data, size_t size) {
    if (EVP_DigestVerifyUpdate(impl_->ctx, data, size) != 1)
        throw SignatureError("Не удалось проверить подпись (OpenSSL)");
}

// Any result other than 1 from the final step gives false rather than an exception, a malformed
// DER signature included.
bool SignatureVerifier::Verify(const std::string& derSignature) {
    return EVP_DigestVerifyFinal(impl_->ctx, reinterpret_cast<const unsigned char*>(derSignature.data()),
                                 derSignature.size()) == 1;
}

} // namespace platform

#endif
