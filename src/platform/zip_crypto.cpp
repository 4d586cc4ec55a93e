// The traditional PKWARE cipher: plain arithmetic, the same on every system.
// WinZip AES and its key derivation stand on the system's cryptography
// (zip_crypto_openssl.cpp, zip_crypto_win32.cpp).
#include "platform/zip_crypto.h"

#include <stdexcept>

#include "platform/secure_wipe.h"

namespace platform::zipcrypto {

namespace {

// Builds the standard reflected CRC-32 table (polynomial 0xEDB88320) at compile time. The cipher's
// key updates use it one byte at a time.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kCrc = MakeCrcTable();

// One step of CRC-32 over byte b, without the pre- and post-inversion of a full checksum.
inline uint32_t CrcByte(uint32_t crc, uint8_t b) {
    return kCrc[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

} // namespace

TraditionalCipher::TraditionalCipher(std::string_view password)
    : k0_(0x12345678u), k1_(0x23456789u), k2_(0x34567890u) {
    // Each password byte advances the three keys the same way a decrypted byte does, so the keys
    // depend on the whole password.
    for (char ch : password) {
        const auto c = static_cast<uint8_t>(ch);
        k0_ = CrcByte(k0_, c);
        k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
        k2_ = CrcByte(k2_, static_cast<uint8_t>(k1_ >> 24));
    }
}

TraditionalCipher::~TraditionalCipher() {
    SecureWipe(&k0_, sizeof k0_);
    SecureWipe(&k1_, sizeof k1_);
    SecureWipe(&k2_, sizeof k2_);
}

// Decrypting the header also advances the keys, so it must come before Decrypt on the entry's
// data.
uint8_t TraditionalCipher::DecryptHeader(uint8_t* header) {
    Decrypt(header, kHeaderSize);
    return header[kHeaderSize - 1];
}

void TraditionalCipher::Decrypt(uint8_t* data, size_t n) {
    // Works on local copies and stores them back, so consecutive calls continue one stream across
    // blocks.
    uint32_t k0 = k0_, k1 = k1_, k2 = k2_;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t t = (k2 | 2) & 0xFFFF;
        // The key stream byte comes from the low 16 bits of k2. The keys are then updated with the
        // plaintext byte, not the ciphertext.
        const auto c = static_cast<uint8_t>(data[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
        data[i] = c;
        k0 = CrcByte(k0, c);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcByte(k2, static_cast<uint8_t>(k1 >> 24));
    }
    k0_ = k0;
    k1_ = k1;
    k2_ = k2;
}

size_t AesCipher::SaltSize(int strength) {
    switch (strength) {
    case 1:
        return 8;
    case 2:
        return 12;
    case 3:
        return 16;
    default:
        return 0;
    }
}

AesKeys::AesKeys(std::string_view password, int strength, const uint8_t* salt, const uint8_t* verifier) {
    const size_t saltSize = AesCipher::SaltSize(strength);
    if (saltSize == 0)
        throw std::invalid_argument("unknown AES key strength");
    // The key size is twice the salt size: 16, 24 or 32 bytes. Example: strength 3 gives a 16-byte
    // salt, a 32-byte key and 32*2+2 = 66 derived bytes, which fills derived_.
    keySize_ = saltSize * 2;
    Pbkdf2HmacSha1(password, salt, saltSize, 1000, derived_, keySize_ * 2 + AesCipher::kVerifierSize);
    // Compared without an early exit, as a password check should be.
    uint8_t diff = 0;
    for (size_t i = 0; i < AesCipher::kVerifierSize; ++i)
        diff |= static_cast<uint8_t>(derived_[keySize_ * 2 + i] ^ verifier[i]);
    matches_ = diff == 0;
}

AesKeys::~AesKeys() {
    SecureWipe(derived_, sizeof derived_);
}

} // namespace platform::zipcrypto
