// WinZip AES and PBKDF2 through Windows CNG (bcrypt): AES-ECB over the
// counter blocks gives the key stream, HMAC-SHA1 runs over the encrypted data
// as it passes, and BCryptDeriveKeyPBKDF2 derives the keys.
#ifdef _WIN32

#include "platform/zip_crypto.h"
#include "platform/zip_crypto_ctr.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

#include <windows.h>

#include <bcrypt.h>

namespace platform::zipcrypto {

namespace {

// Formats the status as eight hex digits, so a status of 0x1F reads "CNG: HMAC failed
// (0x0000001f)"; the 16-byte buffer holds the digits and the NUL.
[[noreturn]] void Fail(const char* what, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(status));
    throw std::runtime_error(std::string("CNG: ") + what + " failed (0x" + code + ")");
}

void Check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status))
        Fail(what, status);
}

// An algorithm provider opened once for the life of the process.
class Provider {
public:
    // The chaining mode is passed as a wide string, and its byte count includes the terminating
    // NUL, hence the +1 before multiplying by sizeof(wchar_t).
    Provider(const wchar_t* algorithm, ULONG flags, const wchar_t* chainingMode = nullptr) {
        Check(BCryptOpenAlgorithmProvider(&h_, algorithm, nullptr, flags), "opening an algorithm");
        if (chainingMode)
            Check(BCryptSetProperty(h_, BCRYPT_CHAINING_MODE,
                                    reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chainingMode)),
                                    static_cast<ULONG>((wcslen(chainingMode) + 1) * sizeof(wchar_t)), 0),
                  "choosing the chaining mode");
    }
    ~Provider() { BCryptCloseAlgorithmProvider(h_, 0); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE Get() const { return h_; }

private:
    BCRYPT_ALG_HANDLE h_ = nullptr;
};

// Function-local statics are built on the first call, only once even when threads race; if the
// constructor throws, the next call tries again. The HMAC flag lets this one SHA-1 handle serve
// both PBKDF2 and each entry's MAC.
const Provider& HmacSha1Provider() {
    static const Provider p(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return p;
}

const Provider& AesEcbProvider() {
    static const Provider p(BCRYPT_AES_ALGORITHM, 0, BCRYPT_CHAIN_MODE_ECB);
    return p;
}

// Wipes memory the compiler may not leave out.
void Cleanse(void* p, size_t n) {
    SecureZeroMemory(p, n);
}

} // namespace

// ---- PBKDF2 ------------------------------------------------------------------

void Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltSize, unsigned iterations,
                    uint8_t* out, size_t outSize) {
    Check(BCryptDeriveKeyPBKDF2(
              HmacSha1Provider().Get(), reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
              static_cast<ULONG>(password.size()), const_cast<PUCHAR>(salt), static_cast<ULONG>(saltSize),
              iterations, out, static_cast<ULONG>(outSize), 0),
          "PBKDF2");
}

// ---- WinZip AES -----------------------------------------------------------------

struct AesCipher::State {
    // Both handles start null so that, when Init throws halfway, the destructor frees only those
    // that were created.
    BCRYPT_KEY_HANDLE key = nullptr;
    BCRYPT_HASH_HANDLE mac = nullptr;
    CounterStream ctr;

    ~State() {
        if (key)
            BCryptDestroyKey(key);
        if (mac)
            BCryptDestroyHash(mac);
        // The key-stream buffer is wiped too, since its bytes XORed with the ciphertext give back
        // the plaintext.
        Cleanse(ctr.Stream(), CounterStream::kBytes);
    }

    void Encrypt(const uint8_t* in, uint8_t* out, size_t n) {
        ULONG done = 0;
        // ECB takes no IV, so both IV arguments are null; with no padding flag the output is as
        // long as the input, and the check below turns any shortfall into an exception.
        Check(BCryptEncrypt(key, const_cast<PUCHAR>(in), static_cast<ULONG>(n), nullptr, nullptr, 0, out,
                            static_cast<ULONG>(n), &done, 0),
              "AES");
        if (done != n)
            throw std::runtime_error("CNG: AES gave a short block");
    }
};

AesCipher::AesCipher() = default;
AesCipher::~AesCipher() = default;

// Returns false when the verifier shows the password is wrong, leaving s_ as it was.
bool AesCipher::Init(std::string_view password, int strength, const uint8_t* salt, const uint8_t* verifier) {
    const AesKeys keys(password, strength, salt, verifier);
    if (!keys.PasswordMatches())
        return false;
    const auto keySize = static_cast<ULONG>(keys.KeySize());
    auto s = std::make_unique<State>();
    Check(BCryptGenerateSymmetricKey(AesEcbProvider().Get(), &s->key, nullptr, 0,
                                     const_cast<PUCHAR>(keys.EncryptionKey()), keySize, 0),
          "making the AES key");
    Check(BCryptCreateHash(HmacSha1Provider().Get(), &s->mac, nullptr, 0,
                           const_cast<PUCHAR>(keys.AuthenticationKey()), keySize, 0),
          "making the HMAC");
    // s_ is replaced only once both handles exist: if either Check throws, the unique_ptr destroys
    // the half-made State and the cipher keeps its old one.
    s_ = std::move(s);
    return true;
}

void AesCipher::Decrypt(uint8_t* data, size_t n) {
    // The MAC covers the encrypted bytes, so they must be hashed before Xor overwrites them in
    // place with plaintext.
    Check(BCryptHashData(s_->mac, data, static_cast<ULONG>(n), 0), "HMAC");
    s_->ctr.Xor(data, n, [this](const uint8_t* in, uint8_t* out, size_t len) { s_->Encrypt(in, out, len); });
}

bool AesCipher::Authenticate(const uint8_t* authCode) {
    uint8_t d[20];
    Check(BCryptFinishHash(s_->mac, d, sizeof d, 0), "HMAC");
    // OR-ing every byte's difference reads all kAuthCodeSize bytes whatever they hold, so the time
    // does not depend on where the first mismatch is.
    uint8_t diff = 0;
    for (size_t i = 0; i < kAuthCodeSize; ++i)
        diff |= static_cast<uint8_t>(d[i] ^ authCode[i]);
    return diff == 0;
}

} // namespace platform::zipcrypto

#endif
