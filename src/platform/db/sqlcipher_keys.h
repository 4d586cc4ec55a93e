// The keys of encrypted database files. SQLCipher turns a password into the
// file's key by a deliberately slow derivation (tens of milliseconds) salted
// by the file's first 16 bytes; a connection that closes when idle would pay
// it at every opening. The key derived for a salt and a password is kept in
// this process's memory (never on disk) and handed to SQLCipher as a raw key,
// so each file and password costs one derivation per run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::db {

using FileSalt = std::array<uint8_t, 16>;
using FileKey = std::array<uint8_t, 32>;

// The key the library derives from `password` for a file with `salt`, with
// the library's own settings; nullopt when they are not known.
std::optional<FileKey> DeriveFileKey(std::string_view password, const FileSalt& salt);

// SQLCipher's raw key text: x'<key>' or, for a new file, x'<key><salt>'.
// The caller wipes it when done (WipeText).
std::string RawKeyText(const FileKey& key, const FileSalt* salt = nullptr);
void WipeText(std::string& text);

// Keys of this run by salt and password. The password itself is not kept:
// entries are found by a digest of salt and password.
class DerivedKeys {
public:
    static DerivedKeys& Instance();
    std::optional<FileKey> Find(const FileSalt& salt, std::string_view password) const;
    void Remember(const FileSalt& salt, std::string_view password, const FileKey& key);
    void Forget(const FileSalt& salt, std::string_view password);

    // How often and how long this run derived keys, and how often it opened
    // an encrypted file (for the benchmarks).
    struct Stats {
        int derivations = 0;
        double seconds = 0;          // elapsed
        double processorSeconds = 0; // of the deriving thread
        int openings = 0;
    };
    Stats Derivations() const;
    void CountOpening();

private:
    friend std::optional<FileKey> DeriveFileKey(std::string_view password, const FileSalt& salt);
    DerivedKeys();
    ~DerivedKeys(); // wipes the keys
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace platform::db
