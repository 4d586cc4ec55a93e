// Real ZIP archives for tests: made by Info-ZIP's zip, by 7-Zip, by the
// project's packer, or written entry by entry through libzip when a test needs
// a name or a flag that no tool would write (a "../" entry, a CP866 name).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

#include "platform/archiver.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace testing_support {

// Runs a shell command; throws when it fails.
inline void Shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("command failed: " + cmd);
}

inline std::string SevenZip() {
    for (const char* name : {"7zz", "7z"}) {
        if (std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0)
            return name;
    }
    throw std::runtime_error("7-Zip is not installed");
}

// `zip -r -P password` over the contents of `sourceDir`.
inline void ZipP(const std::string& sourceDir, const std::string& archive, const std::string& password,
                 const std::string& extra = "") {
    Shell("cd " + Quote(sourceDir) + " && zip -q -r -X " + extra + " -P " + Quote(password) + " " +
          Quote(archive) + " .");
}

// 7-Zip with ZipCrypto or AES-256 over the contents of `sourceDir`.
inline void SevenZ(const std::string& sourceDir, const std::string& archive, const std::string& password,
                   bool aes) {
    Shell("cd " + Quote(sourceDir) + " && " + SevenZip() + " a -bso0 -bsp0 -tzip -p" + Quote(password) +
          (aes ? " -mem=AES256" : " -mem=ZipCrypto") + " " + Quote(archive) + " . >/dev/null");
}

inline std::string ToolsDir() {
    const char* d = std::getenv("UPDATER_TOOLS_DIR");
    if (!d)
        throw std::runtime_error("UPDATER_TOOLS_DIR is not set");
    return d;
}

// The project's packer with a settings file holding `password`.
inline void Pack(const TempDir& scratch, const std::string& sourceDir, const std::string& archive,
                 const std::string& password, const std::string& options = "") {
    scratch.write("pack.ini", "[archive]\npassword = " + password + "\n");
    Shell(Quote(ToolsDir() + "/pack_release") + " " + options + " --settings " +
          Quote(scratch.file("pack.ini")) + " " + Quote(sourceDir) + " " + Quote(archive) + " >/dev/null");
}

// Whether `password` opens the first encrypted entry of `archive` (true as
// well when nothing in it is encrypted).
inline bool PasswordOpens(const std::string& archive, const std::string& password) {
    platform::Archiver a;
    a.FileName = archive;
    a.Password = password;
    a.OnPassword = [](const std::string&) { return std::optional<std::string>(); };
    a.OpenArchive();
    return a.VerifyPassword();
}

// The traditional cipher tells a wrong password by one check byte, which a
// wrong password passes once in 256 archives. A test of a wrong password
// writes its archive through this: again, with fresh encryption headers,
// until `wrong` is refused, so that the test never meets that chance.
inline void WriteRefusing(const std::string& wrong, const std::string& archive,
                          const std::function<void()>& write) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        write();
        if (!PasswordOpens(archive, wrong))
            return;
    }
    throw std::runtime_error("a wrong password keeps opening " + archive);
}

// A vendor's ECDSA P-256 key pair made with the stock openssl tool:
// `dir`/key.pem (private) and `dir`/pub.pem (public).
inline void MakeSigningKeys(const TempDir& scratch, const std::string& dir) {
    std::filesystem::create_directories(platform::ToFsPath(scratch.file(dir)));
    const std::string key = Quote(scratch.file(dir + "/key.pem")),
                      pub = Quote(scratch.file(dir + "/pub.pem"));
    Shell("openssl ecparam -name prime256v1 -genkey -noout -out " + key + " 2>/dev/null");
    Shell("openssl ec -in " + key + " -pubout -out " + pub + " 2>/dev/null");
}

// The detached signature as a vendor writes it with stock tools.
inline void OpensslSign(const std::string& privateKey, const std::string& file,
                        const std::string& signature) {
    Shell("openssl dgst -sha256 -sign " + Quote(privateKey) + " -out " + Quote(signature) + " " +
          Quote(file));
}

// One entry written through libzip.
struct RawEntry {
    std::string name; // stored as given (bytes)
    std::string data;
    bool dir = false;
    bool utf8Flag = false;
    std::string password; // traditional encryption when not empty
    bool store = false;
};

inline void WriteZip(const std::string& archive, const std::vector<RawEntry>& entries) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        const zip_flags_t enc = e.utf8Flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        zip_int64_t idx;
        if (e.dir) {
            idx = zip_dir_add(za, e.name.c_str(), enc);
        } else {
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            idx = zip_file_add(za, e.name.c_str(), src, enc);
            if (idx >= 0 && e.store)
                zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
            if (idx >= 0 && !e.password.empty())
                zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_TRAD_PKWARE,
                                        e.password.c_str());
        }
        if (idx < 0)
            throw std::runtime_error(std::string("zip_file_add failed: ") + zip_strerror(za));
    }
    if (zip_close(za) != 0)
        throw std::runtime_error("zip_close failed");
}

// Flips one byte of a file (at `offset` from its start, or from its end when negative).
inline void FlipByte(const std::string& file, long offset) {
    std::fstream f(platform::ToFsPath(file), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset, offset < 0 ? std::ios::end : std::ios::beg);
    const std::streamoff pos = f.tellg();
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x55);
    f.seekp(pos);
    f.write(&c, 1);
}

// Where `needle` first occurs in the file's bytes.
inline long FindBytes(const std::string& file, const std::string& needle) {
    std::ifstream in(platform::ToFsPath(file), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto p = bytes.find(needle);
    if (p == std::string::npos)
        throw std::runtime_error("bytes not found in " + file);
    return static_cast<long>(p);
}

} // namespace testing_support
