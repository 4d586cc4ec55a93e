// The two encryption methods of ZIP entries that release archives use: the
// traditional PKWARE cipher and WinZip AES (AE-1 and AE-2). Both decode
// streams in place, block by block, so a large entry never sits in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform::zipcrypto {

// The traditional PKWARE stream cipher (application note, section 6.1).
class TraditionalCipher {
public:
    static constexpr size_t kHeaderSize = 12;

    explicit TraditionalCipher(std::string_view password);
    // The keys come from the password: wiped.
    ~TraditionalCipher();
    TraditionalCipher(const TraditionalCipher&) = delete;
    TraditionalCipher& operator=(const TraditionalCipher&) = delete;

    // Decrypts the 12-byte encryption header in place and returns its last
    // byte, which the writer set to the high byte of the CRC (or of the DOS
    // time when the sizes follow the data).
    uint8_t DecryptHeader(uint8_t* header);
    void Decrypt(uint8_t* data, size_t n);

private:
    uint32_t k0_, k1_, k2_;
};

// WinZip AES: PBKDF2-HMAC-SHA1 (1000 rounds) gives the AES key, the HMAC key
// and a two-byte password check; the data is AES in counter mode with a
// little-endian counter starting at 1, followed by 10 bytes of HMAC-SHA1 over
// the encrypted data.
class AesCipher {
public:
    static constexpr size_t kVerifierSize = 2;
    static constexpr size_t kAuthCodeSize = 10;

    AesCipher();
    ~AesCipher();
    AesCipher(const AesCipher&) = delete;
    AesCipher& operator=(const AesCipher&) = delete;

    // Salt length for a key strength of 1 (128 bits), 2 (192) or 3 (256);
    // 0 for any other value.
    static size_t SaltSize(int strength);

    // Derives the keys; false when the password check does not match (the
    // password is wrong). `salt` holds SaltSize(strength) bytes.
    bool Init(std::string_view password, int strength, const uint8_t* salt, const uint8_t* verifier);

    // Decrypts in place; the authentication covers the bytes as they were.
    void Decrypt(uint8_t* data, size_t n);

    // Compares the stored authentication code with the one computed over
    // everything passed to Decrypt, in constant time.
    bool Authenticate(const uint8_t* authCode);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The keys of a WinZip AES entry as the password gives them: the AES key, the
// HMAC key, and whether the two-byte password check agrees with the entry's.
// Wiped when it goes.
class AesKeys {
public:
    // `strength` must have a salt size (AesCipher::SaltSize).
    AesKeys(std::string_view password, int strength, const uint8_t* salt, const uint8_t* verifier);
    ~AesKeys();
    AesKeys(const AesKeys&) = delete;
    AesKeys& operator=(const AesKeys&) = delete;

    bool PasswordMatches() const { return matches_; }
    size_t KeySize() const { return keySize_; }
    const uint8_t* EncryptionKey() const { return derived_; }
    const uint8_t* AuthenticationKey() const { return derived_ + keySize_; }

private:
    uint8_t derived_[32 * 2 + AesCipher::kVerifierSize];
    size_t keySize_;
    bool matches_;
};

// PBKDF2 with HMAC-SHA1, as WinZip AES derives its keys.
void Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltSize, unsigned iterations,
                    uint8_t* out, size_t outSize);

} // namespace platform::zipcrypto
