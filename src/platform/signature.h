// Detached signatures of release files: ECDSA on the P-256 curve over the
// SHA-256 digest of the file's bytes, the signature DER-encoded, exactly as
//   openssl dgst -sha256 -sign key.pem -out FILE.sig FILE
// writes it; the vendor's public key is a PEM file ("BEGIN PUBLIC KEY").
// OpenSSL verifies on Linux, the system's CNG (bcrypt) on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// Why a file was refused; the text is for the user (Russian).
class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises SignatureError unless `signatureFile` holds a valid signature of the
// bytes of `file` by the key in `publicKeyFile`: a missing or unreadable key,
// file or signature, a signature that is no signature, and one that does not
// match (the file altered, another key) are all refused.
void VerifyFileSignature(const std::string& file, const std::string& signatureFile,
                         const std::string& publicKeyFile);

// The platform's verifier over one key; VerifyFileSignature feeds it.
class SignatureVerifier {
public:
    // Raises SignatureError when `publicKeyPem` is no P-256 public key.
    explicit SignatureVerifier(const std::string& publicKeyPem);
    ~SignatureVerifier();
    SignatureVerifier(const SignatureVerifier&) = delete;
    SignatureVerifier& operator=(const SignatureVerifier&) = delete;

    void Update(const void* data, size_t size);
    // Whether the DER signature matches what was fed in.
    bool Verify(const std::string& derSignature);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
