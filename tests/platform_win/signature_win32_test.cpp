/*
 * Checks ECDSA P-256 file verification against signatures the openssl tool wrote: the vendor's key
 * and signature pass. A stranger's key or signature, a missing signature file, vendor.key in place
 * of vendor.pem, one changed archive byte, and a signature cut short or padded must each throw
 * SignatureError carrying the expected Russian text. Fixtures are read from the folder
 * UPDATER_SIG_DIR names, and altered copies are written to a temporary folder.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/signature.h"
#include "support/temp_dir.h"
#include "win_fixtures.h"

using testing_support::TempDir;

namespace {

// Fixture names are joined to the UPDATER_SIG_DIR folder, mapped through LinuxPath, with a
// backslash.
std::string Fixture(const std::string& name) {
    return testing_support::LinuxPath("UPDATER_SIG_DIR", UPDATER_SIG_DIR) + "\\" + name;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The CNG verifier against signatures the stock openssl tool wrote.
TEST(SignatureWin32, AcceptsTheVendorsSignatureAndRefusesEverythingElse) {
    const std::string file = Fixture("release.zip"), sig = Fixture("release.zip.sig");
    EXPECT_NO_THROW(platform::VerifyFileSignature(file, sig, Fixture("vendor.pem")));

    // Fails the test if the call returns, and otherwise requires the caught message to contain the
    // fragment; an exception of any other type escapes and fails the test.
    auto refused = [](const std::string& f, const std::string& s, const std::string& key, const char* says) {
        try {
            platform::VerifyFileSignature(f, s, key);
            ADD_FAILURE() << "accepted: " << f << " " << s;
        } catch (const platform::SignatureError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    };
    refused(file, sig, Fixture("stranger.pem"), "неверна");
    refused(file, Fixture("release.zip.stranger.sig"), Fixture("vendor.pem"), "неверна");
    refused(file, Fixture("missing.sig"), Fixture("vendor.pem"), "не подписан");
    refused(file, sig, Fixture("vendor.key"), "не является ключом ECDSA P-256");

    TempDir d;
    std::string bytes = Bytes(file);
    // Flipping one bit of byte 1000 changes the digest, so the untouched signature must stop
    // matching; the archive must be longer than 1000 bytes.
    bytes[1000] ^= 0x40;
    d.write("altered.zip", bytes);
    refused(d.file("altered.zip"), sig, Fixture("vendor.pem"), "неверна");
    // A signature cut short, and one with bytes after its end.
    const std::string der = Bytes(sig);
    d.write("short.sig", der.substr(0, der.size() - 1));
    d.write("long.sig", der + std::string(1, '\0'));
    refused(file, d.file("short.sig"), Fixture("vendor.pem"), "неверна");
    refused(file, d.file("long.sig"), Fixture("vendor.pem"), "неверна");
}

} // namespace
