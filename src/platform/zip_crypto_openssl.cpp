// WinZip AES and PBKDF2 through OpenSSL.
//
// The low-level SHA-1 calls are deprecated in OpenSSL 3 but are the only way
// to reuse the padded HMAC states across PBKDF2 rounds; through the EVP layer
// every round pays a context set-up that costs more than the hashing itself.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/zip_crypto.h"
#include "platform/zip_crypto_ctr.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace platform::zipcrypto {

namespace {

inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Writes the chaining values of a SHA-1 context big-endian. After a compression over a fully
// padded last block, these values are the digest.
void DigestOf(const SHA_CTX& c, uint8_t* out) {
    PutBe32(out, c.h0);
    PutBe32(out + 4, c.h1);
    PutBe32(out + 8, c.h2);
    PutBe32(out + 12, c.h3);
    PutBe32(out + 16, c.h4);
}

// HMAC-SHA1 with the key's inner and outer pad blocks hashed once.
struct HmacSha1 {
    SHA_CTX inner{};
    SHA_CTX outer{};

    // A key longer than one block is hashed first. The key is zero-padded to a block and XORed
    // with the inner and outer pad bytes, and each pad block is hashed once, so every MAC starts
    // from these saved states.
    void SetKey(const uint8_t* key, size_t keySize) {
        uint8_t k[SHA_CBLOCK] = {};
        if (keySize > SHA_CBLOCK) {
            SHA1(key, keySize, k);
        } else if (keySize > 0) {
            std::memcpy(k, key, keySize);
        }
        uint8_t pad[SHA_CBLOCK];
        for (size_t i = 0; i < SHA_CBLOCK; ++i)
            pad[i] = k[i] ^ 0x36;
        SHA1_Init(&inner);
        SHA1_Update(&inner, pad, SHA_CBLOCK);
        for (size_t i = 0; i < SHA_CBLOCK; ++i)
            pad[i] = k[i] ^ 0x5C;
        SHA1_Init(&outer);
        SHA1_Update(&outer, pad, SHA_CBLOCK);
        OPENSSL_cleanse(k, sizeof k);
        OPENSSL_cleanse(pad, sizeof pad);
    }

    // One-shot MAC of an arbitrary message.
    void Mac(const uint8_t* msg, size_t n, uint8_t* out) const {
        // Starts from copies of the saved states, so Mac can be called any number of times with
        // the same key.
        SHA_CTX c = inner;
        SHA1_Update(&c, msg, n);
        uint8_t d[SHA_DIGEST_LENGTH];
        SHA1_Final(d, &c);
        c = outer;
        SHA1_Update(&c, d, sizeof d);
        SHA1_Final(out, &c);
    }

    // MAC of exactly one 20-byte message: both hashes are one compression of
    // a block whose padding is laid out once.
    struct Block20 {
        uint8_t b[SHA_CBLOCK] = {};
        // Lays out SHA-1 padding for a 20-byte message that follows the 64-byte pad block: 0x80
        // right after the message, and the total length, (64 + 20) * 8 = 672 bits, in the last
        // four bytes.
        Block20() {
            b[SHA_DIGEST_LENGTH] = 0x80;
            const uint32_t bits = (SHA_CBLOCK + SHA_DIGEST_LENGTH) * 8;
            PutBe32(b + SHA_CBLOCK - 4, bits);
        }
    };
    // Only the first 20 bytes are overwritten with each digest, so the padding stays in place and
    // the block is ready as the next round's input.
    void Mac20(Block20& blk) const {
        SHA_CTX c = inner;
        SHA1_Transform(&c, blk.b);
        DigestOf(c, blk.b);
        c = outer;
        SHA1_Transform(&c, blk.b);
        DigestOf(c, blk.b);
    }
};

} // namespace

// ---- PBKDF2 ------------------------------------------------------------------

void Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltSize, unsigned iterations,
                    uint8_t* out, size_t outSize) {
    HmacSha1 mac;
    mac.SetKey(reinterpret_cast<const uint8_t*>(password.data()), password.size());
    // PBKDF2's first message is the salt followed by the big-endian block number.
    std::vector<uint8_t> first(saltSize + 4);
    if (saltSize)
        std::memcpy(first.data(), salt, saltSize);
    // Each block yields 20 bytes; a request for 66 bytes takes blocks 1 to 4, and the last
    // contributes 6.
    for (uint32_t blockNo = 1; outSize > 0; ++blockNo) {
        PutBe32(first.data() + saltSize, blockNo);
        HmacSha1::Block20 u;
        // U1 is the MAC of the salt message. Every later U is the MAC of the previous U, and each
        // is XORed into acc.
        mac.Mac(first.data(), first.size(), u.b);
        uint8_t acc[SHA_DIGEST_LENGTH];
        std::memcpy(acc, u.b, sizeof acc);
        for (unsigned i = 1; i < iterations; ++i) {
            mac.Mac20(u);
            for (size_t j = 0; j < SHA_DIGEST_LENGTH; ++j)
                acc[j] ^= u.b[j];
        }
        const size_t take = outSize < sizeof acc ? outSize : sizeof acc;
        std::memcpy(out, acc, take);
        out += take;
        outSize -= take;
        OPENSSL_cleanse(acc, sizeof acc);
        OPENSSL_cleanse(u.b, sizeof u.b);
    }
    OPENSSL_cleanse(&mac, sizeof mac);
}

// ---- WinZip AES -----------------------------------------------------------------

struct AesCipher::State {
    EVP_CIPHER_CTX* ctx = nullptr;
    HmacSha1 mac;
    // The HMAC inner hash, started from the key's inner pad state and fed the data as Decrypt
    // receives it.
    SHA_CTX running{};
    CounterStream ctr;

    ~State() {
        if (ctx)
            EVP_CIPHER_CTX_free(ctx);
        OPENSSL_cleanse(ctr.Stream(), CounterStream::kBytes);
        OPENSSL_cleanse(&mac, sizeof mac);
        OPENSSL_cleanse(&running, sizeof running);
    }

    // ECB with padding off encrypts the counter blocks one to one; any short output is treated as
    // an error.
    void Encrypt(const uint8_t* in, uint8_t* out, size_t n) {
        int len = 0;
        if (EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1 || len != static_cast<int>(n))
            throw std::runtime_error("AES failure");
    }
};

AesCipher::AesCipher() = default;
AesCipher::~AesCipher() = default;

bool AesCipher::Init(std::string_view password, int strength, const uint8_t* salt, const uint8_t* verifier) {
    // A wrong password returns false before s_ is created. Decrypt and Authenticate dereference
    // s_, so both need an Init that returned true.
    const AesKeys keys(password, strength, salt, verifier);
    if (!keys.PasswordMatches())
        return false;
    s_ = std::make_unique<State>();
    s_->ctx = EVP_CIPHER_CTX_new();
    const size_t keySize = keys.KeySize();
    // A key size of 16, 24 or 32 picks AES-128, -192 or -256. ECB is used because CounterStream
    // builds the counter mode around it.
    const EVP_CIPHER* cipher =
        keySize == 16 ? EVP_aes_128_ecb() : (keySize == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb());
    if (!s_->ctx || EVP_EncryptInit_ex(s_->ctx, cipher, nullptr, keys.EncryptionKey(), nullptr) != 1)
        throw std::runtime_error("AES failure");
    EVP_CIPHER_CTX_set_padding(s_->ctx, 0);
    s_->mac.SetKey(keys.AuthenticationKey(), keySize);
    s_->running = s_->mac.inner;
    return true;
}

void AesCipher::Decrypt(uint8_t* data, size_t n) {
    // The MAC is updated before decryption, so it covers the encrypted bytes.
    SHA1_Update(&s_->running, data, n);
    s_->ctr.Xor(data, n, [this](const uint8_t* in, uint8_t* out, size_t len) { s_->Encrypt(in, out, len); });
}

bool AesCipher::Authenticate(const uint8_t* authCode) {
    uint8_t d[SHA_DIGEST_LENGTH];
    // Finishes the inner hash, then the outer hash. Only the first 10 of the 20 digest bytes are
    // compared, and CRYPTO_memcmp takes the same time wherever they differ.
    SHA1_Final(d, &s_->running);
    SHA_CTX c = s_->mac.outer;
    SHA1_Update(&c, d, sizeof d);
    SHA1_Final(d, &c);
    return CRYPTO_memcmp(d, authCode, kAuthCodeSize) == 0;
}

} // namespace platform::zipcrypto
