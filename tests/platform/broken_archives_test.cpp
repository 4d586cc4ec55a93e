// Broken and hostile archives, made here from sound ones, each with the one
// outcome it must have. Whatever the case: nothing lands outside the kit, no
// old file is lost, and the run is complete (the only thing that lets the
// update stamp its version) only where every entry is in place.
//
// With UPDATER_CORPUS_DIR set, every archive of the table is also left there
// (scripts/fuzz.sh takes them as seeds of the archive fuzzer).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/archiver.h"
#include "support/archive_recorder.h"
#include "support/archives.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// An archive's bytes, patched in place.
struct Bytes {
    // The whole archive in memory: every offset below indexes this string, and ZIP integers in it
    // are little-endian.
    std::string b;

    static Bytes Load(const std::string& file) {
        // Binary mode keeps every byte as it is, so offsets into b match offsets in the file.
        std::ifstream in(file, std::ios::binary);
        return {std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    }
    void Save(const std::string& file) const { std::ofstream(file, std::ios::binary) << b; }

    // Where the `n`th (0-based) record with this signature starts.
    size_t Find(const char* signature, int n = 0) const {
        // Searches for the four signature bytes, each further match starting one byte past the
        // previous one. It throws when there are fewer than n + 1 matches, so a table entry built
        // on a missing record fails loudly instead of patching at npos.
        size_t at = b.find(signature, 0, 4);
        while (n-- > 0 && at != std::string::npos)
            at = b.find(signature, at + 1, 4);
        if (at == std::string::npos)
            throw std::runtime_error("no such record");
        return at;
    }
    // Local(n) is the nth local file header and Central(n) the nth central directory header, both
    // counted from the start of the file.
    size_t Local(int n) const { return Find("PK\x03\x04", n); }
    size_t Central(int n) const { return Find("PK\x01\x02", n); }
    // The end record is searched from the back, so the last one in the file is found.
    size_t End() const { return b.rfind("PK\x05\x06"); }
    // Reads four bytes little-endian, the way ZIP stores its integers; Put32 writes them back in
    // the same order.
    uint32_t Get32(size_t at) const {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
               uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
    }
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
    }
    // Drops every byte from size on, to make a truncated archive.
    void Cut(size_t size) { b.resize(size); }
};

// Each case in the table has exactly one of these; the test asserts that outcome in addition to
// the checks every case shares.
enum class Outcome {
    ArchiveRefused, // OpenArchive refuses it whole
    EntryFailed,    // a.txt fails and is put to the user; its old file stays
    EntryRefused,   // a name refused unasked
    EntrySkipped,   // the password prompt was cancelled
    Unpacked,       // every entry written
};

struct BrokenCase {
    const char* label;
    // Writes the archive at the given path; text must appear in the refusal or failure, and for
    // Unpacked, when it is not empty, it is a.txt's expected content.
    std::function<void(const TempDir&, const std::string&)> make; // writes the archive
    Outcome outcome;
    std::string text; // in the refusal or failure
};

// Two entries in the kit's usual shape: a.txt (stored, so its bytes can be
// found) and b.txt.
const std::string kA = std::string(3000, 'A');
void Sound(const std::string& file) {
    // a.txt is 3000 'A's, stored, so its data lies in the file verbatim; b.txt follows as the
    // second entry.
    WriteZip(file, {{"a.txt", kA, false, false, "", true}, {"b.txt", "bee"}});
}

// Sound(), then `patch` on its bytes.
std::function<void(const TempDir&, const std::string&)> Patched(std::function<void(Bytes&)> patch) {
    // Builds the sound archive, loads it, runs the patch on its bytes and saves them over the
    // file.
    return [patch](const TempDir&, const std::string& file) {
        Sound(file);
        Bytes z = Bytes::Load(file);
        patch(z);
        z.Save(file);
    };
}

// One entry `name` (and a sound b.txt) through libzip.
std::function<void(const TempDir&, const std::string&)> Named(std::string name) {
    // b.txt follows the hostile name, so refusing that name still leaves an entry to unpack.
    return [name](const TempDir&, const std::string& file) {
        WriteZip(file, {{name, "evil"}, {"b.txt", "bee"}});
    };
}

// An archive made by a tool from the folder src/ holding a.txt and b.txt.
std::function<void(const TempDir&, const std::string&)>
ByTool(std::function<void(const TempDir&, const std::string&)> tool) {
    // Fills src/ with the same two files as Sound() and lets the tool archive them; the test
    // removes src/ afterwards.
    return [tool](const TempDir& d, const std::string& file) {
        d.write("src/a.txt", kA);
        d.write("src/b.txt", "bee");
        tool(d, file);
    };
}

class BrokenArchives : public ::testing::TestWithParam<BrokenCase> {};

// Prefix of every whole-archive refusal; each ArchiveRefused case also names its own text after
// it.
const char* const kDamaged = "Архив повреждён: ";

TEST_P(BrokenArchives, HaveTheirOneOutcomeAndNeverHarmTheKit) {
    const BrokenCase& c = GetParam();
    TempDir d;
    // kit/ holds an old a.txt and keep.txt, which is in no archive, and outside/victim.txt is the
    // file that escaping names aim at.
    d.write("kit/a.txt", "old a");
    d.write("kit/keep.txt", "not in the archive");
    d.write("outside/victim.txt", "outside");
    const std::string archive = d.file("a.zip");
    c.make(d, archive);
    // The archive is copied out before src/ is removed, named by its case label.
    if (const char* corpus = std::getenv("UPDATER_CORPUS_DIR")) {
        fs::create_directories(corpus);
        fs::copy_file(archive, fs::path(corpus) / (std::string("broken_") + c.label + ".zip"),
                      fs::copy_options::overwrite_existing);
    }
    // src/ is removed so that the top-level listing below holds only a.zip, kit and outside.
    fs::remove_all(d.path() / "src");
    const TreeSnapshot outside = Snapshot(d.path() / "outside");
    const TreeSnapshot kit = Snapshot(d.path() / "kit");

    Recorder rec;
    // Four Ignore answers, more than the failures any case produces, so each failure moves the run
    // on.
    rec.failureAnswers.assign(4, platform::FailureAction::Ignore);
    std::vector<std::string> refusals;
    platform::ExtractResult r;
    std::string refusedWhole;
    // An ArchiveError from OpenArchive or ExtractFiles is caught and its text kept; ArchiveRefused
    // cases expect that text, and all other cases expect it empty.
    try {
        platform::Archiver a;
        rec.Attach(a);
        // Collects each refusal as 'name: reason' for the EntryRefused check.
        a.OnEntryRefused = [&](const std::string& name, const std::string& why) {
            refusals.push_back(name + ": " + why);
        };
        a.FileName = archive;
        a.Password = kPassword;
        a.OpenArchive();
        a.BaseDir = d.file("kit");
        r = a.ExtractFiles();
    } catch (const platform::ArchiveError& e) {
        refusedWhole = e.what();
    }

    // Never, whatever the case.
    EXPECT_EQ(Snapshot(d.path() / "outside"), outside);
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(d.path()))
        top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_THAT(top, ::testing::ElementsAre("a.zip", "kit", "outside"));
    EXPECT_EQ(d.read("kit/keep.txt"), "not in the archive");
    EXPECT_THAT(UpdateLeftovers(d.path() / "kit"), ::testing::IsEmpty());

    switch (c.outcome) {
    case Outcome::ArchiveRefused:
        EXPECT_THAT(refusedWhole, ::testing::StartsWith(kDamaged));
        EXPECT_THAT(refusedWhole, HasSubstr(c.text));
        // The refusal must come before any write, so kit/ still equals its snapshot.
        EXPECT_EQ(Snapshot(d.path() / "kit"), kit) << "refused before anything was written";
        return;
    case Outcome::EntryFailed:
        // Exactly one failure, put to the user for a.txt, whose old text stays.
        ASSERT_EQ(rec.failures.size(), 1u) << refusedWhole;
        EXPECT_THAT(rec.failures[0], HasSubstr(c.text));
        EXPECT_EQ(d.read("kit/a.txt"), "old a");
        EXPECT_EQ(r.failed, 1u);
        break;
    case Outcome::EntryRefused:
        ASSERT_EQ(refusals.size(), 1u) << refusedWhole;
        EXPECT_THAT(refusals[0], HasSubstr(c.text));
        // A refused name is not a failure: nothing was asked.
        EXPECT_TRUE(rec.failures.empty());
        EXPECT_EQ(r.refused, 1u);
        break;
    case Outcome::EntrySkipped:
        // Both entries are encrypted with another password, so both end skipped and a.txt keeps
        // its old text.
        EXPECT_EQ(r.skipped, 2u) << refusedWhole;
        EXPECT_EQ(d.read("kit/a.txt"), "old a");
        break;
    case Outcome::Unpacked:
        EXPECT_TRUE(refusedWhole.empty()) << refusedWhole;
        EXPECT_TRUE(r.Complete()) << (rec.failures.empty() ? "" : rec.failures[0]);
        // An empty text means a.txt must hold kA; otherwise a.txt must hold the text itself.
        EXPECT_TRUE(d.read("kit/a.txt") == (c.text.empty() ? kA : c.text));
        EXPECT_EQ(d.read("kit/b.txt"), "bee");
        return;
    }
    // For entry-level outcomes the archive itself was accepted, and one entry not in place keeps
    // the run from being complete.
    EXPECT_TRUE(refusedWhole.empty()) << refusedWhole;
    EXPECT_FALSE(r.Complete());
}

// The four cut cases drop everything past the cut: 10 bytes into b.txt's local header, 1000 bytes
// into a.txt's 3000 stored bytes, 20 bytes into b.txt's central header, or 12 bytes into the end
// record. Each damages the central directory or the end record, so OpenArchive refuses the archive
// whole. wrong_crc changes the byte at 30 + 5 + 100 from a.txt's local header: past the 30-byte
// fixed part and the five-byte name, a hundred bytes into the 'A's.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenArchives,
    ::testing::Values(
        // ---- cut short --------------------------------------------------------------
        BrokenCase{"truncated_in_a_local_header", Patched([](Bytes& z) { z.Cut(z.Local(1) + 10); }),
                   Outcome::ArchiveRefused, "не архив ZIP"},
        BrokenCase{"truncated_in_entry_data", Patched([](Bytes& z) { z.Cut(z.Local(0) + 1000); }),
                   Outcome::ArchiveRefused, "не архив ZIP"},
        BrokenCase{"truncated_in_the_central_directory", Patched([](Bytes& z) { z.Cut(z.Central(1) + 20); }),
                   Outcome::ArchiveRefused, "не архив ZIP"},
        BrokenCase{"truncated_in_the_end_record", Patched([](Bytes& z) { z.Cut(z.End() + 12); }),
                   Outcome::ArchiveRefused, "не архив ZIP"},
        // ---- data that do not check out ---------------------------------------------
        BrokenCase{"wrong_crc", Patched([](Bytes& z) { z.b[z.Local(0) + 30 + 5 + 100] = 'B'; }),
                   Outcome::EntryFailed, "CRC"},
        BrokenCase{"wrong_aes_authentication_code", ByTool([](const TempDir& d, const std::string& file) {
                       // a.txt and b.txt go through 7-Zip with AES; a.txt's authentication code
                       // ends just before b.txt's local header, and one bit of its last byte is
                       // flipped.
                       SevenZ(d.file("src"), file, kPassword, true);
                       Bytes z = Bytes::Load(file);
                       // The code is the last 10 bytes of a.txt's data, just before b.txt's header.
                       z.b[z.Local(1) - 1] ^= 0x20;
                       z.Save(file);
                   }),
                   Outcome::EntryFailed, "HMAC"},
        BrokenCase{"wrong_password", ByTool([](const TempDir& d, const std::string& file) {
                       // Encrypted with a password other than the one the archiver is given.
                       SevenZ(d.file("src"), file, "not the password", true);
                   }),
                   Outcome::EntrySkipped, ""},
        BrokenCase{"small_declared_size_inflating_far_beyond",
                   [](const TempDir&, const std::string& file) {
                       // 1 MiB of 'A's compresses to little. The uncompressed size fields (offset
                       // 22 in the local header, 24 in the central one) are set to 10 in both, so
                       // the headers still agree, and inflating must stop once it passes the
                       // declared size, failing the entry.
                       WriteZip(file, {{"a.txt", std::string(1 << 20, 'A')}, {"b.txt", "bee"}});
                       Bytes z = Bytes::Load(file);
                       z.Put32(z.Local(0) + 22, 10);
                       z.Put32(z.Central(0) + 24, 10);
                       z.Save(file);
                   },
                   Outcome::EntryFailed, "Размер распакованных данных"},
        // ---- headers that disagree --------------------------------------------------
        BrokenCase{"local_and_central_names_differ", Patched([](Bytes& z) { z.b[z.Local(0) + 30] = 'x'; }),
                   Outcome::ArchiveRefused, "имена"},
        BrokenCase{
            "overlapping_entries_bomb", Patched([](Bytes& z) {
                // a.txt's data declared to run on over b.txt's header and data.
                const uint32_t span = static_cast<uint32_t>(z.Central(0) - (z.Local(0) + 30 + 5));
                // span runs from the start of a.txt's data to the central directory. It goes into
                // both size fields of both a.txt headers, so a.txt claims b.txt's local record,
                // and the archive is refused for bytes shared by two entries.
                for (size_t at : {z.Local(0) + 18, z.Local(0) + 22, z.Central(0) + 20, z.Central(0) + 24})
                    z.Put32(at, span);
            }),
            Outcome::ArchiveRefused, "одни и те же байты"},
        BrokenCase{"duplicate_names",
                   [](const TempDir&, const std::string& file) {
                       // c.txt's name starts at byte 30 of its local header and byte 46 of its
                       // central header; changing its first letter in both makes a second a.txt
                       // whose headers agree.
                       WriteZip(file, {{"a.txt", "one"}, {"b.txt", "bee"}, {"c.txt", "two"}});
                       Bytes z = Bytes::Load(file);
                       z.b[z.Local(2) + 30] = 'a';
                       z.b[z.Central(2) + 46] = 'a';
                       z.Save(file);
                   },
                   Outcome::ArchiveRefused, "дважды"},
        BrokenCase{"duplicate_names_in_another_letter_case",
                   [](const TempDir&, const std::string& file) {
                       // A.TXT differs from a.txt only in letter case and counts as the same name.
                       WriteZip(file, {{"a.txt", "one"}, {"b.txt", "bee"}, {"A.TXT", "two"}});
                   },
                   Outcome::ArchiveRefused, "дважды"},
        // ---- names that may never be written ----------------------------------------
        BrokenCase{"dot_dot", Named("../outside/victim.txt"), Outcome::EntryRefused, "за пределы"},
        BrokenCase{"dot_dot_inside", Named("x/../../outside/victim.txt"), Outcome::EntryRefused,
                   "за пределы"},
        BrokenCase{"absolute", Named("/tmp/evil.txt"), Outcome::EntryRefused, "абсолютный"},
        BrokenCase{"backslash_rooted", Named("\\evil.txt"), Outcome::EntryRefused, "абсолютный"},
        BrokenCase{"drive", Named("C:\\evil.txt"), Outcome::EntryRefused, "абсолютный"},
        BrokenCase{"drive_relative", Named("C:evil.txt"), Outcome::EntryRefused, "абсолютный"},
        BrokenCase{"unc_share", Named("\\\\server\\share\\evil.txt"), Outcome::EntryRefused, "абсолютный"},
        BrokenCase{"device_con", Named("CON"), Outcome::EntryRefused, "зарезервировано"},
        BrokenCase{"device_with_extension", Named("doc/aux.txt"), Outcome::EntryRefused, "зарезервировано"},
        BrokenCase{"device_com_lowercase", Named("com1.log"), Outcome::EntryRefused, "зарезервировано"},
        BrokenCase{"trailing_dot", Named("readme."), Outcome::EntryRefused, "точкой или пробелом"},
        BrokenCase{"trailing_blank", Named("doc /readme.txt"), Outcome::EntryRefused, "точкой или пробелом"},
        BrokenCase{"stream_colon", Named("a.txt:hidden"), Outcome::EntryRefused, ":"},
        // ---- what every unpacker accepts --------------------------------------------
        BrokenCase{"link_entry_written_as_a_plain_file",
                   [](const TempDir&, const std::string& file) {
                       // a.txt's data is a relative path, and its Unix attributes mark a symbolic
                       // link; it must still be written as a plain file holding that text, so
                       // outside/victim.txt is never reached.
                       WriteZip(file, {{"a.txt", "../outside/victim.txt"}, {"b.txt", "bee"}});
                       int err = 0;
                       zip_t* za = zip_open(file.c_str(), 0, &err);
                       zip_file_set_external_attributes(za, 0, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
                       zip_close(za);
                   },
                   Outcome::Unpacked, "../outside/victim.txt"},
        BrokenCase{"zip64_records", ByTool([](const TempDir& d, const std::string& file) {
                       // zip -fz forces ZIP64 records even for these small files.
                       Shell("cd " + Quote(d.file("src")) + " && zip -q -fz " + Quote(file) + " a.txt b.txt");
                   }),
                   Outcome::Unpacked, ""},
        BrokenCase{"data_descriptors_streamed", ByTool([](const TempDir& d, const std::string& file) {
                       // Writing to a pipe, zip cannot seek back, so it puts sizes and CRCs in
                       // data descriptors after each entry's data.
                       Shell("cd " + Quote(d.file("src")) + " && zip -q - a.txt b.txt | cat > " +
                             Quote(file));
                   }),
                   Outcome::Unpacked, ""},
        BrokenCase{"program_before_the_archive", ByTool([](const TempDir& d, const std::string& file) {
                       // A plain archive gets a fake program stub put in front of it, and zip -A
                       // adjusts the archive's offsets for the bytes before it; the scratch files
                       // are then removed so the top-level listing stays as checked.
                       Shell("cd " + Quote(d.file("src")) + " && zip -q ../plain.zip a.txt b.txt");
                       d.write("stub.exe", "MZ" + std::string(5000, '\x90'));
                       Shell("cat " + Quote(d.file("stub.exe")) + " " + Quote(d.file("plain.zip")) + " > " +
                             Quote(file) + " && zip -q -A " + Quote(file));
                       fs::remove(d.path() / "stub.exe");
                       fs::remove(d.path() / "plain.zip");
                   }),
                   Outcome::Unpacked, ""}),
    [](const auto& p) { return std::string(p.param.label); });

} // namespace

namespace {

// More entries than the 16-bit count holds: the count and the directory's
// place come from the ZIP64 end record, as zip and 7-Zip write it.
TEST(Zip64Archives, MoreThan65535EntriesUnpack) {
    TempDir d;
    // 65636 entries, more than the 16-bit count in the end record can hold, so libzip must write a
    // ZIP64 end record.
    constexpr int kEntries = 65536 + 100;
    {
        int err = 0;
        zip_t* za = zip_open(d.file("many.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(za, nullptr);
        for (int i = 0; i < kEntries; ++i) {
            // Entries go into folders of 1000: i = 65635 becomes f65/635, the name checked at the
            // end.
            const std::string name = "f" + std::to_string(i / 1000) + "/" + std::to_string(i % 1000);
            // Empty stored entries keep the archive small despite the count.
            zip_source_t* src = zip_source_buffer(za, nullptr, 0, 0);
            const zip_int64_t idx = zip_file_add(za, name.c_str(), src, 0);
            ASSERT_GE(idx, 0);
            zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        }
        ASSERT_EQ(zip_close(za), 0);
    }
    // Confirms the archive really needs ZIP64 reading before the archiver is tried on it.
    ASSERT_NE(Bytes::Load(d.file("many.zip")).b.find("PK\x06\x06", 0, 4), std::string::npos)
        << "a ZIP64 end record";
    platform::Archiver a;
    a.FileName = d.file("many.zip");
    a.OpenArchive();
    // EntryCount must give the full count, not the value of the 16-bit field.
    EXPECT_EQ(a.EntryCount(), static_cast<size_t>(kEntries));
    a.BaseDir = d.file("kit");
    const auto r = a.ExtractFiles();
    EXPECT_TRUE(r.Complete());
    // Every entry is a file, so written equals kEntries.
    EXPECT_EQ(r.written, static_cast<size_t>(kEntries));
    EXPECT_TRUE(fs::exists(d.path() / "kit" / "f65" / "635"));
}

} // namespace
