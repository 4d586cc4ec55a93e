/*
 * Verifies an ECDSA P-256 signature over SHA-256 with Windows CNG. The constructor decodes the PEM
 * body itself and accepts only a key whose DER bytes are the fixed P-256 prefix followed by a
 * 64-byte point. It imports that point (X then Y) as an ECC public blob. Update streams data into
 * a SHA-256 hash object, and Verify finishes the hash and converts the DER signature into the raw
 * r || s that CNG checks. Impl owns the two algorithm providers, the key and the hash, destroying
 * the hash and key before closing the providers.
 */
#ifdef _WIN32

#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/signature.h"

namespace platform {

namespace {

const char* const kKeyRefused = "Открытый ключ не является ключом ECDSA P-256 в формате PEM";

// The DER text between the PEM lines of a public key.
std::optional<std::vector<unsigned char>> PemBody(const std::string& pem) {
    const std::string begin = "-----BEGIN PUBLIC KEY-----", end = "-----END PUBLIC KEY-----";
    const size_t b = pem.find(begin);
    // The END line is searched only after the BEGIN line, and e stays npos when either line is
    // missing, so one check covers both cases.
    const size_t e = b == std::string::npos ? b : pem.find(end, b);
    if (e == std::string::npos)
        return std::nullopt;
    std::vector<unsigned char> out;
    uint32_t bits = 0;
    int count = 0;
    // Base64 decoding of the text between the two lines: each character adds six bits, and every
    // full group of four characters yields three bytes. Padding and whitespace are skipped
    // wherever they appear.
    for (size_t i = b + begin.size(); i < e; ++i) {
        const char c = pem[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        else
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(bits >> 16));
            out.push_back(static_cast<unsigned char>(bits >> 8));
            out.push_back(static_cast<unsigned char>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Characters left after the last full group: two carry 12 bits, whose top 8 are one byte (bits
    // >> 4); three carry 18 bits, giving two bytes (bits >> 10 and bits >> 2); a single leftover
    // character cannot form a byte and is refused.
    if (count == 2) {
        out.push_back(static_cast<unsigned char>(bits >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<unsigned char>(bits >> 10));
        out.push_back(static_cast<unsigned char>(bits >> 2));
    } else if (count != 0) {
        return std::nullopt;
    }
    return out;
}

// SubjectPublicKeyInfo of an uncompressed P-256 point, as OpenSSL writes it:
// the algorithm (id-ecPublicKey, prime256v1), then 0x04 || X || Y.
constexpr unsigned char kP256Prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                         0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                         0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// One DER INTEGER of the signature as 32 big-endian bytes.
bool ReadInteger(const std::string& der, size_t& pos, unsigned char* out32) {
    if (pos + 2 > der.size() || der[pos] != 0x02)
        return false;
    // Only the one-byte length form is read; the limit of 33 allows for the zero byte DER puts
    // before an r or s whose top bit is set.
    size_t len = static_cast<unsigned char>(der[pos + 1]);
    pos += 2;
    if (len == 0 || len > 33 || pos + len > der.size())
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data()) + pos;
    pos += len;
    if (p[0] & 0x80)
        return false; // negative
    // Leading zeros are dropped, so a 33-byte value with its zero pad becomes 32 bytes, and a
    // shorter value, say 31 bytes, is right-aligned behind a zero byte.
    while (len > 0 && *p == 0) {
        ++p;
        --len;
    }
    if (len > 32)
        return false;
    std::memset(out32, 0, 32);
    std::memcpy(out32 + (32 - len), p, len);
    return true;
}

// DER SEQUENCE { r INTEGER, s INTEGER } as CNG wants it: r || s.
bool DerToRaw(const std::string& der, unsigned char* raw64) {
    // Eight bytes is the smallest sequence that holds two one-byte integers (2 + 3 + 3). The long
    // length form is refused: two 33-byte integers need at most 70 content bytes.
    if (der.size() < 8 || der[0] != 0x30)
        return false;
    const size_t len = static_cast<unsigned char>(der[1]);
    if (len & 0x80 || len + 2 != der.size())
        return false;
    size_t pos = 2;
    // Both integers must fill the sequence exactly; trailing bytes give false.
    return ReadInteger(der, pos, raw64) && ReadInteger(der, pos, raw64 + 32) && pos == der.size();
}

} // namespace

struct SignatureVerifier::Impl {
    BCRYPT_ALG_HANDLE ecdsa = nullptr, sha256 = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl() {
        if (hash)
            BCryptDestroyHash(hash);
        if (key)
            BCryptDestroyKey(key);
        if (sha256)
            BCryptCloseAlgorithmProvider(sha256, 0);
        if (ecdsa)
            BCryptCloseAlgorithmProvider(ecdsa, 0);
    }
};

SignatureVerifier::SignatureVerifier(const std::string& publicKeyPem) : impl_(std::make_unique<Impl>()) {
    const auto der = PemBody(publicKeyPem);
    // The whole DER must be the prefix plus exactly 64 bytes of X and Y, so compressed points,
    // other curves and extra fields are all refused.
    if (!der || der->size() != sizeof kP256Prefix + 64 ||
        std::memcmp(der->data(), kP256Prefix, sizeof kP256Prefix) != 0)
        throw SignatureError(kKeyRefused);
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    // The blob header carries the P-256 public magic and a 32-byte coordinate length. X and Y
    // follow it, copied from just after the prefix.
    BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &head, sizeof head);
    std::memcpy(blob.data() + sizeof head, der->data() + sizeof kP256Prefix, 64);
    if (BCryptOpenAlgorithmProvider(&impl_->ecdsa, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptOpenAlgorithmProvider(&impl_->sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        throw SignatureError("Не удалось начать проверку подписи (CNG)");
    if (BCryptImportKeyPair(impl_->ecdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, &impl_->key, blob.data(),
                            static_cast<ULONG>(blob.size()), 0) != 0)
        throw SignatureError(kKeyRefused);
    if (BCryptCreateHash(impl_->sha256, &impl_->hash, nullptr, 0, nullptr, 0, 0) != 0)
        throw SignatureError("Не удалось начать проверку подписи (CNG)");
}

SignatureVerifier::~SignatureVerifier() = default;

void SignatureVerifier::Update(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // BCryptHashData takes a ULONG length, so large buffers are fed in pieces of at most 2^30
        // bytes.
        const ULONG chunk = static_cast<ULONG>(size > (1u << 30) ? (1u << 30) : size);
        if (BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), chunk, 0) != 0)
            throw SignatureError("Не удалось проверить подпись (CNG)");
        p += chunk;
        size -= chunk;
    }
}

bool SignatureVerifier::Verify(const std::string& derSignature) {
    unsigned char digest[32];
    // The hash is finished before the signature is parsed, so the hash object is used up even when
    // the signature then turns out malformed.
    if (BCryptFinishHash(impl_->hash, digest, sizeof digest, 0) != 0)
        throw SignatureError("Не удалось проверить подпись (CNG)");
    unsigned char raw[64];
    // A signature that is not well-formed DER counts as a failed check, not an error.
    if (!DerToRaw(derSignature, raw))
        return false;
    return BCryptVerifySignature(impl_->key, nullptr, digest, sizeof digest, raw, sizeof raw, 0) == 0;
}

} // namespace platform

#endif
