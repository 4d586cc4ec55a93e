/*
 * Tests VerifyFileSignature on an archive signed with the openssl command-line tool. The fixture
 * makes a vendor and a stranger key pair, writes an archive and signs it with the vendor's private
 * key. The untouched set must verify. Each refusal case spoils one file before Verify and expects
 * a SignatureError whose text holds a given Russian phrase.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/signature.h"
#include "support/archives.h"

using namespace testing_support;

namespace {

// A release archive signed with stock openssl, and every way it can fail to
// carry the vendor's valid signature.
class Signature : public ::testing::Test {
protected:
    void SetUp() override {
        MakeSigningKeys(d, "vendor");
        MakeSigningKeys(d, "stranger");
        // Over 100000 bytes long, so the byte flipped at 5000 lies well inside the signed data.
        d.write("res_ad.zip", "PK\x03\x04 the archive's bytes " + std::string(100000, 'z'));
        // The signature goes to res_ad.zip.sig, the name Verify reads.
        OpensslSign(d.file("vendor/key.pem"), d.file("res_ad.zip"), d.file("res_ad.zip.sig"));
    }
    // The check is always against the vendor's public key, so a signature made by the stranger's
    // key is refused.
    void Verify() {
        platform::VerifyFileSignature(d.file("res_ad.zip"), d.file("res_ad.zip.sig"),
                                      d.file("vendor/pub.pem"));
    }
    TempDir d;
};

TEST_F(Signature, TheVendorsSignatureMadeWithStockToolsIsAccepted) {
    EXPECT_NO_THROW(Verify());
}

// spoil runs on the fixture's folder after SetUp; says is a piece of text the error message must
// contain.
struct RefusalCase {
    const char* name;
    std::function<void(TempDir&)> spoil;
    const char* says;
};

class SignatureRefused : public Signature, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignatureRefused, WithAClearReason) {
    GetParam().spoil(d);
    try {
        Verify();
        ADD_FAILURE() << "accepted";
    } catch (const platform::SignatureError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

// Changed bytes, an extra byte, a wrong signer, and an empty or junk signature all give the same
// invalid-signature wording. A missing signature, archive or key file, or a key that is not an
// ECDSA P-256 public key, each get their own wording.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureRefused,
    ::testing::Values(
        RefusalCase{"OneByteOfTheArchiveChanged",
                    [](TempDir& d) {
                        std::string bytes = d.read("res_ad.zip");
                        // A single bit flipped changes the archive while keeping its size.
                        bytes[5000] ^= 1;
                        d.write("res_ad.zip", bytes);
                    },
                    "неверна"},
        RefusalCase{"ArchiveGrown", [](TempDir& d) { d.write("res_ad.zip", d.read("res_ad.zip") + "x"); },
                    "неверна"},
        RefusalCase{"SignedByAnotherKey",
                    [](TempDir& d) {
                        OpensslSign(d.file("stranger/key.pem"), d.file("res_ad.zip"),
                                    d.file("res_ad.zip.sig"));
                    },
                    "неверна"},
        RefusalCase{"NoSignatureFile", [](TempDir& d) { std::filesystem::remove(d.file("res_ad.zip.sig")); },
                    "не подписан"},
        RefusalCase{"EmptySignature", [](TempDir& d) { d.write("res_ad.zip.sig", ""); }, "неверна"},
        RefusalCase{"SignatureThatIsNoSignature",
                    [](TempDir& d) { d.write("res_ad.zip.sig", "0D\x02 junk"); }, "неверна"},
        RefusalCase{"NoArchive", [](TempDir& d) { std::filesystem::remove(d.file("res_ad.zip")); },
                    "Не удалось прочитать архив"},
        RefusalCase{"NoKeyFile", [](TempDir& d) { std::filesystem::remove(d.file("vendor/pub.pem")); },
                    "Не удалось прочитать открытый ключ"},
        RefusalCase{"KeyThatIsNoKey", [](TempDir& d) { d.write("vendor/pub.pem", "not a key"); },
                    "не является ключом ECDSA P-256"},
        RefusalCase{"PrivateKeyInPlaceOfThePublicOne",
                    [](TempDir& d) { d.write("vendor/pub.pem", d.read("vendor/key.pem")); },
                    "не является ключом ECDSA P-256"}),
    [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
