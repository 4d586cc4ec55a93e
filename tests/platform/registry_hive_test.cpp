/*
 * Tests a registry kept in a text file in regedit's export format. MakeHiveRegistry(path) gives an
 * object whose Open() reads string values by section and name, with a default when absent, and
 * writes values back into the file. Every Read and Write in HiveTest makes a fresh registry and
 * reopens the file, so each check sees only what reached the disk. Writes touch only the affected
 * line or append a key block and keep the file's encoding; malformed files are errors naming file
 * and line and are never rewritten. HiveBackend runs the shared RegistryContract suite on the same
 * file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/registry.h"
#include "platform/text.h"
#include "support/refused_hive.h"
#include "support/registry_contract.h"
#include "support/temp_dir.h"

using platform::RegistryError;
using testing_support::TempDir;

namespace {

const std::string kHead = "Windows Registry Editor Version 5.00\r\n\r\n";

// Precondition: ascii holds only ASCII, since each byte is taken as one UTF-16 unit. After the FF
// FE mark, "ab" becomes a, 0, b, 0.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

class HiveTest : public ::testing::Test {
protected:
    // The default is the text "false", the sentinel that callers compare against.
    std::string Read(const std::string& section, const std::string& name, const std::string& def = "false") {
        // Making a new registry and calling Open each time means nothing cached from an earlier
        // Write can answer.
        return platform::MakeHiveRegistry(path)->Open()->ReadString(section, name, def);
    }
    void Write(const std::string& section, const std::string& name, const std::string& value) {
        platform::MakeHiveRegistry(path)->Open()->WriteString(section, name, value);
    }
    TempDir dir;
    std::string path = dir.file("hive.reg");
};

// Reading from a missing file gives the default and must not create the file.
TEST_F(HiveTest, MissingFileIsAnEmptyRegistry) {
    EXPECT_EQ(Read("vus_dorvet", "ProgrammPath"), "false");
    EXPECT_EQ(Read("vus_dorvet", "MainBasePath", ""), "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(HiveTest, ReadsValuesByTheirRules) {
    dir.write("hive.reg", kHead + "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n"
                                  "\"ProgrammPath\"=\"C:\\\\Kit\\\\ВУС дорвет\\\\\"\r\n"
                                  "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
                                  "\"Empty\"=\"\"\r\n"
                                  "\"NoData\"=hex:\r\n"
                                  "\"Expand\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\r\n"
                                  "\"Nul\"=hex(1):61,00,00,00,62,00,00,00\r\n"
                                  "\"Number\"=dword:00000010\r\n"
                                  "\"Binary\"=hex:01,02\r\n"
                                  "\"Multi\"=hex(7):61,00,00,00,00,00\r\n");
    // In the .reg text backslashes and quotes are escaped, so the stored value has single
    // backslashes.
    EXPECT_EQ(Read("vus_dorvet", "ProgrammPath"), "C:\\Kit\\ВУС дорвет\\");
    EXPECT_EQ(Read("VUS_DORVET", "programmpath"), "C:\\Kit\\ВУС дорвет\\") << "names ignore letter case";
    EXPECT_EQ(Read("vus_dorvet", "Quoted"), "say \"hi\"");
    EXPECT_EQ(Read("vus_dorvet", "Empty"), "");
    // hex: with no bytes reads as empty text.
    EXPECT_EQ(Read("vus_dorvet", "NoData"), "");
    EXPECT_EQ(Read("vus_dorvet", "Expand"), "%TMP%") << "environment references are not expanded";
    EXPECT_EQ(Read("vus_dorvet", "Nul"), "a") << "text ends at the first NUL";
    // A dword, plain binary and multi-string are not string values, so reading them as strings
    // throws rather than giving text.
    for (const char* name : {"Number", "Binary", "Multi"})
        EXPECT_THROW(Read("vus_dorvet", name), RegistryError) << name;
    EXPECT_EQ(Read("vus_dorvet", "Missing"), "false");
}

// A stored "false" equals the default only by content; "FALSE" comes back as stored and is not
// treated as missing.
TEST_F(HiveTest, FalseTextIsTheSentinelOnlyByExactComparison) {
    dir.write("hive.reg",
              kHead + "[HKEY_CURRENT_USER\\Software\\a]\r\n\"p\"=\"false\"\r\n\"q\"=\"FALSE\"\r\n");
    EXPECT_EQ(Read("a", "p", "false"), "false");
    EXPECT_EQ(Read("a", "q", "false"), "FALSE");
}

// Replacing 3.5 with 3.6 must change only those bytes. The comment, the continued hex line and the
// other key survive byte for byte.
TEST_F(HiveTest, WritesKeepEveryOtherLineAsItWas) {
    const std::string original =
        kHead + "; kept comment\r\n"
                "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n"
                "\"ProgrammPath\"=\"C:\\\\Kit\\\\\"\r\n"
                "\"ProgrammVersion\"=\"3.5\"\r\n"
                "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n"
                "  18,19\r\n"
                "\r\n"
                "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                "@=dword:0000002a\r\n"
                "\r\n";
    dir.write("hive.reg", original);
    Write("vus_dorvet", "ProgrammVersion", "3.6");
    std::string expected = original;
    // The expected file is the original with only the quoted value replaced; 5 is the length of
    // "3.5" with its quotes.
    expected.replace(expected.find("\"3.5\""), 5, "\"3.6\"");
    EXPECT_EQ(dir.read("hive.reg"), expected);

    // A key not yet in the file is appended as a new block. A new name in an existing key is
    // added, with its backslash and quote escaped so they read back unchanged.
    Write("SchoolBase", "ProgrammVersion", "3.6");
    Write("vus_dorvet", "New", "x\\y\"z");
    EXPECT_EQ(Read("SchoolBase", "ProgrammVersion"), "3.6");
    EXPECT_EQ(Read("vus_dorvet", "New"), "x\\y\"z");
    const std::string after = dir.read("hive.reg");
    // The blob keeps its original line break after byte 17 rather than being rewrapped.
    EXPECT_NE(after.find("\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,"
                         "17,\\\r\n  18,19\r\n"),
              std::string::npos);
    EXPECT_NE(after.find("[HKEY_CURRENT_USER\\Software\\SchoolBase]\r\n\"ProgrammVersion\"=\"3.6\"\r\n"),
              std::string::npos);
    EXPECT_NE(after.find("; kept comment\r\n"), std::string::npos);
    // @ is the key's default value, read by the empty name. It holds a dword, so reading it as a
    // string throws.
    EXPECT_THROW(Read("Other", ""), RegistryError);
}

// With no file to copy the form from, a new file is written as UTF-16LE with a byte-order mark, as
// regedit writes it.
TEST_F(HiveTest, NewFileIsWrittenInRegeditsUtf16Form) {
    Write("vus_dorvet", "ProgrammVersion", "3.6");
    const std::string bytes = dir.read("hive.reg");
    EXPECT_EQ(bytes.substr(0, Utf16Le("Windows").size()), Utf16Le("Windows"));
    EXPECT_EQ(Read("vus_dorvet", "ProgrammVersion"), "3.6");
}

// The saved file must equal the whole UTF-16 text with only the value changed, so the encoding is
// kept rather than converted.
TEST_F(HiveTest, Utf16FileIsReadAndKeptInUtf16) {
    dir.write("hive.reg", Utf16Le(kHead + "[HKEY_CURRENT_USER\\Software\\s]\r\n\"v\"=\"old\"\r\n"));
    EXPECT_EQ(Read("s", "v"), "old");
    Write("s", "v", "new");
    EXPECT_EQ(dir.read("hive.reg"), Utf16Le(kHead + "[HKEY_CURRENT_USER\\Software\\s]\r\n\"v\"=\"new\"\r\n"));
}

// A broken file body and the 1-based line number its error must name.
struct MalformedCase {
    const char* name;
    std::string body;
    int line;
};

class MalformedHiveTest : public HiveTest, public ::testing::WithParamInterface<MalformedCase> {};

// After the read fails, a write must fail too and leave the bytes unchanged, so a file that cannot
// be parsed is never replaced.
TEST_P(MalformedHiveTest, IsAnErrorNamingFileAndLineAndIsNeverOverwritten) {
    const auto& c = GetParam();
    dir.write("hive.reg", c.body);
    try {
        Read("vus_dorvet", "ProgrammPath");
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_NE(std::string(e.what()).find("Файл реестра " + path + ", строка " + std::to_string(c.line)),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(Write("vus_dorvet", "ProgrammVersion", "3.6"), RegistryError);
    EXPECT_EQ(dir.read("hive.reg"), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedHiveTest,
    ::testing::Values(MalformedCase{"NoHeader", "[HKEY_CURRENT_USER\\Software\\a]\r\n", 1},
                      MalformedCase{"EmptyFile", "", 1},
                      MalformedCase{"OpenBracket", kHead + "[HKEY_CURRENT_USER\\Software\\a\r\n", 3},
                      MalformedCase{"ValueOutsideKey", kHead + "\"a\"=\"b\"\r\n", 3},
                      MalformedCase{"UnclosedString", kHead + "[K]\r\n\"a\"=\"b\r\n", 4},
                      MalformedCase{"BadEscape", kHead + "[K]\r\n\"a\"=\"b\\n\"\r\n", 4},
                      MalformedCase{"ShortDword", kHead + "[K]\r\n\"a\"=dword:12\r\n", 4},
                      MalformedCase{"BadHex", kHead + "[K]\r\n\"a\"=hex:1,zz\r\n", 4},
                      MalformedCase{"UnknownType", kHead + "[K]\r\n\"a\"=qword:1\r\n", 4},
                      MalformedCase{"Deletion", kHead + "[-K]\r\n", 3},
                      MalformedCase{"NotText", std::string("\x80\x81\x82 binary", 10), 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A folder where the file should be is an error, not a missing file read as empty.
TEST_F(HiveTest, AFolderInPlaceOfTheFileIsAnError) {
    std::filesystem::create_directories(path);
    EXPECT_THROW(Read("a", "b"), RegistryError);
}

// RefuseSavesOf makes saves of this path fail. The write must raise with the path in its message
// and leave both the bytes and the stored value unchanged.
TEST_F(HiveTest, AFailedSaveRaisesAndLeavesTheOldFile) {
    const std::string body = kHead + "[HKEY_CURRENT_USER\\Software\\s]\r\n\"v\"=\"old\"\r\n";
    dir.write("hive.reg", body);
    testing_support::RefuseSavesOf(path);
    try {
        Write("s", "v", "new");
        ADD_FAILURE() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_NE(std::string(e.what()).find("Не удалось сохранить файл реестра " + path), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(dir.read("hive.reg"), body);
    EXPECT_EQ(Read("s", "v"), "old");
}

// A symbolic link left at path + ".tmp" that points to another file must not receive the new
// content. The write still succeeds, the other file keeps its bytes, the link stays, and the hive
// does not become a link.
TEST_F(HiveTest, ALinkPlantedAtAFixedTemporaryNameIsNeverWrittenThrough) {
    const std::string body = kHead + "[HKEY_CURRENT_USER\\Software\\s]\r\n\"v\"=\"old\"\r\n";
    dir.write("hive.reg", body);
    dir.write("victim.txt", "precious");
    std::filesystem::create_symlink(dir.file("victim.txt"), path + ".tmp");
    Write("s", "v", "new");
    EXPECT_EQ(Read("s", "v"), "new");
    EXPECT_EQ(dir.read("victim.txt"), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(path + ".tmp"));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
}

// When the hive is a relative link, saves go to its target. The link survives two writes, the
// target's permission bits are kept, and no extra file is left in either folder.
TEST_F(HiveTest, AHiveThatIsALinkIsSavedAtItsTargetWithItsModeKept) {
    namespace fs = std::filesystem;
    const std::string body = kHead + "[HKEY_CURRENT_USER\\Software\\s]\r\n\"v\"=\"old\"\r\n";
    dir.write("real/hive.reg", body);
    const fs::path real = dir.path() / "real/hive.reg";
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real/hive.reg", path); // relative, read against the link's folder

    Write("s", "v", "new");
    Write("s", "w", "second");

    EXPECT_TRUE(fs::is_symlink(path)) << "the link stays a link";
    EXPECT_EQ(Read("s", "v"), "new");
    EXPECT_NE(dir.read("real/hive.reg").find("\"w\"=\"second\""), std::string::npos);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "real"), {}), 1) << "no temporary left";
    // The temp root holds only the real folder and the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// The hive file as the contract's store: raw values are added as key blocks of
// their own at the end of the file, as a hand edit or a later import would.
class HiveBackend {
public:
    // Each Make opens the same file, so values written by one registry are seen by the next.
    std::unique_ptr<platform::Registry> Make() { return platform::MakeHiveRegistry(path_); }

    // Appends a value of any registry type as hex(type) with lowercase hex bytes, escaping
    // backslash and quote in the name. For example, type 1 with bytes {0x61, 0} gives
    // "name"=hex(1):61,00.
    void PutRaw(const std::string& section, const std::string& name, uint32_t type,
                const std::vector<uint8_t>& data) {
        std::string line = "\"";
        for (char c : name) {
            if (c == '\\' || c == '"')
                line.push_back('\\');
            line.push_back(c);
        }
        line += "\"=hex(" + std::to_string(type) + "):";
        static const char* digits = "0123456789abcdef";
        for (size_t i = 0; i < data.size(); ++i) {
            if (i)
                line.push_back(',');
            // High nibble first, then low nibble, two digits per byte.
            line.push_back(digits[data[i] >> 4]);
            line.push_back(digits[data[i] & 0xF]);
        }
        // Each call adds a fresh key block even if the section is already in the file, so the same
        // key can appear more than once.
        Append(Block(section) + line + "\r\n");
    }

    void PutSection(const std::string& section) { Append(Block(section)); }

    // The section argument is ignored; the refusal covers saves of the whole file.
    void RefuseWrites(const std::string&) { testing_support::RefuseSavesOf(path_); }

private:
    static std::string Block(const std::string& section) {
        return "\r\n[HKEY_CURRENT_USER\\Software\\" + section + "]\r\n";
    }

    // Adds text in the file's own encoding (the backend makes new files in UTF-16).
    void Append(const std::string& text) {
        std::string bytes = dir_.read("hive.reg");
        // An empty read gets the header with one CRLF; the block's leading CRLF then supplies the
        // blank line after it.
        if (bytes.empty())
            bytes = "Windows Registry Editor Version 5.00\r\n";
        // A file starting with the UTF-16LE mark gets the text as UTF-16 units written low byte
        // first. Any other file, including a freshly headed one, gets the UTF-8 text as is.
        if (bytes.rfind("\xFF\xFE", 0) == 0) {
            for (char16_t c : platform::Utf8ToUtf16(text)) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
        } else {
            bytes += text;
        }
        dir_.write("hive.reg", bytes);
    }

    TempDir dir_;
    std::string path_ = dir_.file("hive.reg");
};

} // namespace

namespace testing_support {
// Runs the shared RegistryContract tests against HiveBackend.
INSTANTIATE_TYPED_TEST_SUITE_P(Hive, RegistryContract, HiveBackend);
} // namespace testing_support
