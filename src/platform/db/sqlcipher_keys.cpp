// Derives, caches and formats SQLCipher file keys. DeriveFileKey runs PBKDF2 with the digest and
// round count that the linked library reports about itself, and adds counts and seconds to the
// process-wide DerivedKeys instance. DerivedKeys maps a SHA-256 of salt plus password to a derived
// key under one mutex, so passwords are never map keys, and overwrites keys when they are
// forgotten or destroyed. RawKeyText turns a key, optionally followed by its salt, into a hex blob
// literal, and WipeText overwrites such text.
#define SQLITE_HAS_CODEC 1
#include "platform/db/sqlcipher_keys.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

namespace platform::db {

namespace {

using Digest = std::array<uint8_t, 32>; // SHA-256

// Hashes the salt bytes, then the password bytes. If any digest call fails, the context is freed
// and bad_alloc is thrown.
Digest EntryOf(const FileSalt& salt, std::string_view password) {
    Digest d{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, salt.data(), salt.size()) != 1 ||
        EVP_DigestUpdate(ctx, password.data(), password.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, d.data(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::bad_alloc();
    }
    EVP_MD_CTX_free(ctx);
    return d;
}

// The library's derivation: PBKDF2 with its default number of rounds, over
// SHA-1 up to release 3 and SHA-512 from release 4 on.
struct Derivation {
    const EVP_MD* digest = nullptr;
    int rounds = 0;
};

std::string Pragma(sqlite3* db, const char* sql) {
    std::string value;
    sqlite3_exec(
        db, sql,
        [](void* out, int n, char** values, char**) {
            if (n > 0 && values[0])
                *static_cast<std::string*>(out) = values[0];
            return 0;
        },
        &value, nullptr);
    return value;
}

const Derivation& LibraryDerivation() {
    static const Derivation d = [] {
        Derivation r;
        sqlite3* db = nullptr;
        if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
            const std::string version = Pragma(db, "PRAGMA cipher_version");
            const std::string rounds = Pragma(db, "PRAGMA cipher_default_kdf_iter");
            const std::string algorithm = Pragma(db, "PRAGMA cipher_default_kdf_algorithm");
            if (!version.empty() && !rounds.empty()) {
                r.rounds = std::atoi(rounds.c_str());
                // A 3.x library always uses SHA-1, whatever it reports. Otherwise, for example,
                // version "4.5" with no algorithm reported selects SHA-512.
                if (version[0] == '3' && version[1] == '.')
                    r.digest = EVP_sha1();
                else if (algorithm.empty() || algorithm == "PBKDF2_HMAC_SHA512")
                    r.digest = EVP_sha512();
                else if (algorithm == "PBKDF2_HMAC_SHA256")
                    r.digest = EVP_sha256();
                else if (algorithm == "PBKDF2_HMAC_SHA1")
                    r.digest = EVP_sha1();
            }
        }
        // The handle is closed even when the open failed.
        sqlite3_close(db);
        // Zero or unparsable rounds, an unknown algorithm or a failed open leave the digest null,
        // and DeriveFileKey then returns nullopt.
        if (r.rounds <= 0)
            r.digest = nullptr;
        return r;
    }();
    return d;
}

// Processor time used by the calling thread only, in seconds.
double ThreadProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

// The mutex guards both keys and stats. It is mutable so that const readers can lock it.
struct DerivedKeys::State {
    mutable std::mutex mutex;
    std::map<Digest, FileKey> keys;
    Stats stats;
};

DerivedKeys& DerivedKeys::Instance() {
    static DerivedKeys keys;
    return keys;
}

DerivedKeys::DerivedKeys() : s_(std::make_unique<State>()) {}

DerivedKeys::~DerivedKeys() {
    for (auto& [entry, key] : s_->keys)
        OPENSSL_cleanse(key.data(), key.size());
}

// Returns a copy of the cached key; the map entry stays.
std::optional<FileKey> DerivedKeys::Find(const FileSalt& salt, std::string_view password) const {
    const Digest entry = EntryOf(salt, password);
    std::lock_guard lock(s_->mutex);
    auto it = s_->keys.find(entry);
    if (it == s_->keys.end())
        return std::nullopt;
    return it->second;
}

// Replaces any key already stored for the same salt and password.
void DerivedKeys::Remember(const FileSalt& salt, std::string_view password, const FileKey& key) {
    const Digest entry = EntryOf(salt, password);
    std::lock_guard lock(s_->mutex);
    s_->keys[entry] = key;
}

void DerivedKeys::Forget(const FileSalt& salt, std::string_view password) {
    const Digest entry = EntryOf(salt, password);
    std::lock_guard lock(s_->mutex);
    if (auto it = s_->keys.find(entry); it != s_->keys.end()) {
        OPENSSL_cleanse(it->second.data(), it->second.size());
        s_->keys.erase(it);
    }
}

void DerivedKeys::CountOpening() {
    std::lock_guard lock(s_->mutex);
    ++s_->stats.openings;
}

DerivedKeys::Stats DerivedKeys::Derivations() const {
    std::lock_guard lock(s_->mutex);
    return s_->stats;
}

// Stats change only after a successful derivation. The mutex is taken after PBKDF2, so the slow
// work never blocks cache lookups.
std::optional<FileKey> DeriveFileKey(std::string_view password, const FileSalt& salt) {
    const Derivation& d = LibraryDerivation();
    if (!d.digest)
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    const double processor = ThreadProcessorSeconds();
    FileKey key{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), d.rounds, d.digest, static_cast<int>(key.size()),
                          key.data()) != 1)
        return std::nullopt;
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    const double processorSpent = ThreadProcessorSeconds() - processor;
    DerivedKeys::State& s = *DerivedKeys::Instance().s_;
    std::lock_guard lock(s.mutex);
    ++s.stats.derivations;
    s.stats.seconds += spent.count();
    s.stats.processorSeconds += processorSpent;
    return key;
}

// Digits are uppercase hex, high nibble first. A two-byte key {0xAB, 0x01} with no salt gives
// x'AB01'; the reserve adds 2 for the prefix and 1 for the closing quote.
std::string RawKeyText(const FileKey& key, const FileSalt* salt) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string text = "x'";
    text.reserve(2 + 2 * (key.size() + (salt ? salt->size() : 0)) + 1);
    auto append = [&](const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            text += kHex[bytes[i] >> 4];
            text += kHex[bytes[i] & 15];
        }
    };
    append(key.data(), key.size());
    if (salt)
        append(salt->data(), salt->size());
    text += '\'';
    return text;
}

// The characters are overwritten in place before clear, because clear alone would leave them in
// the buffer.
void WipeText(std::string& text) {
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

} // namespace platform::db
