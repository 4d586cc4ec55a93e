// pack_release: packs a folder into a release archive the way the updater
// expects it: every file and folder under the source folder at its relative
// path, names in the OEM code page without the UTF-8 flag, deflate, and the
// traditional PKWARE encryption (WinZip AES-256 on request) with the archive
// password of the settings file. The password is never taken from the command
// line, where other users of the machine could read it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <zip.h>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// The usage text; --settings and --sign take the next argument as their value.
const char* const kUsage =
    "usage: pack_release [--aes] [--utf8-names] [--store] [--settings FILE] [--sign KEY.pem] SOURCE_DIR "
    "ARCHIVE\n"
    "  Packs every file and folder under SOURCE_DIR into ARCHIVE (replaced if it exists).\n"
    "  --aes          WinZip AES-256 instead of the traditional PKWARE encryption\n"
    "  --utf8-names   names in UTF-8 with the UTF-8 flag instead of the OEM code page\n"
    "  --store        no compression\n"
    "  --settings F   the settings file with [archive] password (default: UPDATE_3_6_SETTINGS,\n"
    "                 else update_3_6.ini in the current folder)\n"
    "  --sign KEY.pem the vendor's private key (PEM, ECDSA P-256): writes ARCHIVE.sig, the signature\n"
    "                 the updater checks when [archive] public_key is set\n";

// Options from the command line; source and archive are the two positional arguments.
struct Options {
    bool aes = false;
    bool utf8 = false;
    bool store = false;
    std::string settings;
    std::string signingKey;
    std::string source;
    std::string archive;
};

// ECDSA over the SHA-256 digest of the archive's bytes, DER-encoded: what
// `openssl dgst -sha256 -sign KEY.pem -out ARCHIVE.sig ARCHIVE` writes.
void Sign(const std::string& archive, const std::string& keyFile) {
    // Builds the exceptions to throw. The key is owned by keyOwner from the moment it is read, so
    // every later throw frees it.
    auto fail = [](const std::string& what) { return std::runtime_error(what); };
    FILE* kf = std::fopen(keyFile.c_str(), "rb");
    if (!kf)
        throw fail("cannot read the signing key " + keyFile);
    // No passphrase callback is given, so only a key stored without a passphrase can be read.
    EVP_PKEY* key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
    std::fclose(kf);
    if (!key)
        throw fail("the signing key " + keyFile + " is no private key in PEM form");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyOwner(key, &EVP_PKEY_free);
    // Only an elliptic-curve key is accepted; RSA or other keys are refused before signing.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        throw fail("the signing key " + keyFile + " is no ECDSA key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        throw fail("cannot start signing");
    std::ifstream in(archive, std::ios::binary);
    std::vector<char> buf(1 << 20);
    // The last chunk is usually short: read sets failbit but gcount holds what was read, so it is
    // still hashed. A 2.5 MiB file gives two full 1 MiB chunks, a 0.5 MiB chunk, and then a read
    // with gcount 0 that ends the loop.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        if (EVP_DigestSignUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount())) != 1)
            throw fail("cannot sign " + archive);
    // failbit is expected at end of file; only badbit means a real read error.
    if (in.bad())
        throw fail("cannot read " + archive);
    size_t size = 0;
    // The first call with a null buffer gives the largest signature size. The second call writes
    // the signature and sets size to its real length, since DER-encoded ECDSA signatures vary in
    // length.
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &size) != 1)
        throw fail("cannot sign " + archive);
    std::vector<unsigned char> sig(size);
    if (EVP_DigestSignFinal(ctx.get(), sig.data(), &size) != 1)
        throw fail("cannot sign " + archive);
    std::ofstream out(archive + ".sig", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sig.data()), static_cast<std::streamsize>(size));
    out.close();
    // Checked after close, so a failure while flushing the file is caught too.
    if (!out)
        throw fail("cannot write " + archive + ".sig");
}

// One archive entry: the path on disk, the name inside the archive, and whether it is a folder.
struct Item {
    fs::path path;
    std::string rel; // with "/" separators, folders ending in "/"
    bool dir = false;
};

// Goes depth first with the entries of each folder sorted by name, each folder listed before its
// contents, so the archive order does not depend on the file system. Anything that is neither a
// folder nor a regular file is skipped.
void Collect(const fs::path& root, const fs::path& dir, std::vector<Item>& out) {
    std::vector<fs::directory_entry> children;
    for (const auto& e : fs::directory_iterator(dir))
        children.push_back(e);
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : children) {
        std::string rel = platform::FromFsPath(fs::relative(e.path(), root));
        // Archive names use "/" whatever separator the platform's relative path gave.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (e.is_directory()) {
            out.push_back({e.path(), rel + "/", true});
            Collect(root, e.path(), out);
        } else if (e.is_regular_file()) {
            out.push_back({e.path(), rel, false});
        }
    }
}

// Converts the name to the OEM code page and back. A name that does not come back unchanged cannot
// be stored without loss, so it ends the run instead of being packed under a garbled name.
std::string EncodeName(const std::string& utf8, const Options& o, int oemCodePage) {
    if (o.utf8)
        return utf8;
    std::string oem = platform::EncodeCodePage(utf8, oemCodePage);
    if (platform::DecodeCodePage(oem, oemCodePage) != utf8)
        throw std::runtime_error("the name " + utf8 + " cannot be written in code page " +
                                 std::to_string(oemCodePage) + " (see --utf8-names)");
    return oem;
}

// Info-ZIP's extended timestamp: the exact modification time beside the DOS
// time, which has two-second steps and no time zone.
void SetExactTime(zip_t* za, zip_uint64_t idx, const fs::path& p) {
    struct stat st {};
    // If stat fails, the entry just keeps its DOS time and gets no extended timestamp.
    if (::stat(p.c_str(), &st) != 0)
        return;
    // The field holds the time as 32-bit Unix seconds.
    const auto t = static_cast<uint32_t>(st.st_mtime);
    // The flags byte 1 says only the modification time follows, as four little-endian bytes.
    const zip_uint8_t field[5] = {1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                                  static_cast<zip_uint8_t>(t >> 16), static_cast<zip_uint8_t>(t >> 24)};
    // Written into both the local and the central headers, under the header ID of the extended
    // timestamp field.
    zip_file_extra_field_set(za, idx, 0x5455, ZIP_EXTRA_FIELD_NEW, field, sizeof field,
                             ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
}

uint32_t DosAttributes(const fs::path& p, bool dir) {
    struct stat st {};
    // The standard DOS directory or archive attribute, plus read-only when the owner has no write
    // permission.
    uint32_t a = dir ? 0x10 : 0x20;
    if (::stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
        a |= 0x01;
    return a;
}

int Pack(const Options& o) {
    // An explicit --settings file wins; otherwise SettingsPath with an empty folder decides, as
    // the usage text describes.
    const std::string settingsPath = !o.settings.empty() ? o.settings : platform::SettingsPath("");
    const platform::Settings settings = platform::Settings::Load(settingsPath);
    // An empty sourcePath is taken to mean the settings file was not found.
    if (settings.sourcePath.empty())
        throw std::runtime_error("no settings file " + settingsPath);
    if (settings.archivePassword.empty())
        throw std::runtime_error("no [archive] password in " + settingsPath);
    const fs::path root = platform::ToFsPath(o.source);
    if (!fs::is_directory(root))
        throw std::runtime_error("no folder " + o.source);

    std::vector<Item> items;
    Collect(root, root, items);

    int err = 0;
    // ZIP_TRUNCATE replaces any existing archive rather than adding to it.
    zip_t* za = zip_open(o.archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        std::string text = zip_error_strerror(&e);
        zip_error_fini(&e);
        throw std::runtime_error("cannot create " + o.archive + ": " + text);
    }
    // Discards the archive so a failed run writes no partial archive, and takes the error text
    // before za is freed.
    auto fail = [&](const std::string& what) {
        std::string text = what + ": " + zip_strerror(za);
        zip_discard(za);
        return std::runtime_error(text);
    };
    size_t files = 0, folders = 0;
    for (const Item& it : items) {
        const std::string name = EncodeName(it.rel, o, settings.oemCodePage);
        // The CP437 flag only keeps libzip from setting the UTF-8 flag; the bytes are in the
        // configured OEM code page.
        const zip_flags_t enc = o.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        zip_int64_t idx = -1;
        if (it.dir) {
            idx = zip_dir_add(za, name.c_str(), enc);
            if (idx < 0)
                throw fail("cannot add " + it.rel);
            ++folders;
        } else {
            // libzip reads the file when zip_close writes the archive, so a file that cannot be
            // read is reported by zip_close below.
            zip_source_t* src = zip_source_file(za, it.path.c_str(), 0, -1);
            if (!src)
                throw fail("cannot read " + it.rel);
            idx = zip_file_add(za, name.c_str(), src, enc);
            if (idx < 0) {
                // After a failed zip_file_add the source still belongs to the caller, so it is
                // freed here.
                zip_source_free(src);
                throw fail("cannot add " + it.rel);
            }
            const auto i = static_cast<zip_uint64_t>(idx);
            // Only files get compression and encryption settings; folder entries carry no data.
            if (zip_set_file_compression(za, i, o.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0 ||
                zip_file_set_encryption(za, i, o.aes ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE,
                                        settings.archivePassword.c_str()) != 0)
                throw fail("cannot set up " + it.rel);
            ++files;
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        // Applies to folders and files alike: DOS attributes, and then the exact modification
        // time.
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_DOS, DosAttributes(it.path, it.dir));
        SetExactTime(za, i, it.path);
    }
    // All the data is compressed, encrypted and written here, so read errors from the sources come
    // up at this point.
    if (zip_close(za) != 0)
        throw fail("cannot write " + o.archive);
    // Signed only after zip_close, since the signature has to cover the final bytes of the
    // archive.
    if (!o.signingKey.empty()) {
        Sign(o.archive, o.signingKey);
        std::cout << "pack_release: signature in " << o.archive << ".sig\n";
    }
    std::cout << "pack_release: " << files << " files and " << folders << " folders in " << o.archive << " ("
              << (o.aes ? "AES-256" : "traditional PKWARE encryption") << ")\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    // A --settings or --sign with no value after it is read as an unknown option and ends with
    // exit code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--aes")
            o.aes = true;
        else if (a == "--utf8-names")
            o.utf8 = true;
        else if (a == "--store")
            o.store = true;
        else if (a == "--settings" && i + 1 < argc)
            o.settings = argv[++i];
        else if (a == "--sign" && i + 1 < argc)
            o.signingKey = argv[++i];
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "pack_release: unknown option " << a << "\n" << kUsage;
            return 2;
        } else
            positional.push_back(a);
    }
    // Exactly two positional arguments, SOURCE_DIR and ARCHIVE, are required.
    if (positional.size() != 2) {
        std::cerr << kUsage;
        return 2;
    }
    o.source = positional[0];
    o.archive = positional[1];
    try {
        // Any exception from packing or signing becomes a message and exit code 1.
        return Pack(o);
    } catch (const std::exception& e) {
        std::cerr << "pack_release: " << e.what() << "\n";
        return 1;
    }
}
