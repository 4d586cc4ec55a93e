// Entry names as the tools that write archives mean them: the UTF-8 flag,
// Info-ZIP's Unicode Path extra field when its checksum matches the stored
// name, a name made on Unix that is valid UTF-8, else the OEM code page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/archiver.h"
#include "platform/text.h"
#include "support/archive_recorder.h"
#include "support/archives.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

struct NameCase {
    const char* label;
    std::string stored; // the name's bytes in the headers
    bool utf8Flag;
    zip_uint8_t host;        // ZIP_OPSYS_*
    std::string unicodePath; // the 0x7075 field's name; none when empty
    bool checksumMatches;    // the field's checksum is that of `stored`
    std::string expected;    // the file written
};

class EntryNames : public ::testing::TestWithParam<NameCase> {};

// One stored entry written byte by byte: the name's bytes, its flags, the
// system that made it and its extra field exactly as given.
std::string OneEntryZip(const std::string& name, uint16_t flags, uint8_t host, const std::string& extra,
                        const std::string& data) {
    auto u16 = [](std::string& s, uint32_t v) {
        s += static_cast<char>(v);
        s += static_cast<char>(v >> 8);
    };
    auto u32 = [&](std::string& s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    std::string local = "PK\x03\x04";
    u16(local, 20);
    u16(local, flags);
    u16(local, 0);          // stored
    u32(local, 0x5A210000); // a DOS date and time
    u32(local, crc);
    u32(local, static_cast<uint32_t>(data.size()));
    u32(local, static_cast<uint32_t>(data.size()));
    u16(local, static_cast<uint32_t>(name.size()));
    u16(local, static_cast<uint32_t>(extra.size()));
    local += name + extra + data;
    std::string central = "PK\x01\x02";
    u16(central, static_cast<uint32_t>(host) << 8 | 20);
    central += local.substr(4, 26);
    u16(central, 0); // comment
    u16(central, 0); // disk
    u16(central, 0); // internal attributes
    u32(central, host == 3 ? 0100644u << 16 : 0);
    u32(central, 0); // local header at the start
    central += name + extra;
    std::string end = "PK\x05\x06";
    u32(end, 0);
    u16(end, 1);
    u16(end, 1);
    u32(end, static_cast<uint32_t>(central.size()));
    u32(end, static_cast<uint32_t>(local.size()));
    u16(end, 0);
    return local + central + end;
}

TEST_P(EntryNames, AreReadAsTheirWriterMeantThem) {
    const NameCase& c = GetParam();
    TempDir d;
    std::string extra;
    if (!c.unicodePath.empty()) {
        const std::string checked = c.checksumMatches ? c.stored : c.stored + "x";
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(checked.data()), static_cast<uInt>(checked.size())));
        std::string field(1, '\x01');
        for (int i = 0; i < 4; ++i)
            field += static_cast<char>(crc >> (8 * i));
        field += c.unicodePath;
        extra = std::string("\x75\x70", 2) + static_cast<char>(field.size()) + '\0' + field;
    }
    d.write("a.zip", OneEntryZip(c.stored, c.utf8Flag ? 0x0800 : 0, c.host, extra, "data"));
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("out"), rec, r);
    ASSERT_TRUE(r.Complete());
    EXPECT_EQ(d.read("out/" + c.expected), "data");
    EXPECT_THAT(rec.events, ::testing::Contains("extract " + c.expected));
}

const std::string kUtf8 = "Отчёт.txt";
const std::string kOem = platform::EncodeCodePage("Справка.txt", 866);

INSTANTIATE_TEST_SUITE_P(
    Table, EntryNames,
    ::testing::Values(NameCase{"utf8_flag", kUtf8, true, ZIP_OPSYS_DOS, "", true, kUtf8},
                      NameCase{"made_on_unix_valid_utf8", kUtf8, false, ZIP_OPSYS_UNIX, "", true, kUtf8},
                      NameCase{"made_on_unix_not_utf8", kOem, false, ZIP_OPSYS_UNIX, "", true, "Справка.txt"},
                      NameCase{"made_on_dos_read_in_the_oem_code_page", kUtf8, false, ZIP_OPSYS_DOS, "", true,
                               platform::DecodeCodePage(kUtf8, 866)},
                      NameCase{"unicode_path_field", kOem, false, ZIP_OPSYS_DOS, "Новое имя.txt", true,
                               "Новое имя.txt"},
                      NameCase{"unicode_path_field_of_another_name", kOem, false, ZIP_OPSYS_DOS, "Чужое.txt",
                               false, "Справка.txt"}),
    [](const auto& p) { return std::string(p.param.label); });

} // namespace
