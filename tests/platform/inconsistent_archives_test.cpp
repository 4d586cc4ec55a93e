// libzip's own regression archives whose headers disagree with each other
// (regress/incons-*.zip of Debian's libzip source package, fetched at test
// time, never kept in the repository). An archive that different tools would
// unpack into different files is refused whole before anything is written;
// what every unpacker takes in its stride is still unpacked.
#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>

#include "platform/archiver.h"
#include "support/archive_recorder.h"
#include "support/archives.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// The folder of libzip's regression archives, fetched once per run.
std::string RegressDir() {
    static const std::string dir = [] {
        const std::string cmd =
            "bash " + Quote(std::string(UPDATER_TEST_SOURCE_DIR) + "/scripts/debian-source.sh") + " libzip " +
            Quote(std::string(UPDATER_TEST_BUILD_DIR) + "/third_party/libzip");
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            if (::pclose(p) != 0)
                out.clear();
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '/'))
            out.pop_back();
        return out.empty() ? out : out + "/regress/";
    }();
    return dir;
}

// The archives of the suite that are still opened, and why each is sound
// enough: every unpacker reads the same files from it. `complete`: whether
// its one entry is then written (a damaged stream fails as an entry, and the
// old file stays).
struct Accepted {
    const char* why;
    bool complete;
};
const std::map<std::string, Accepted> kAccepted = {
    {"incons-archive-comment-shorter.zip", {"only the archive comment's length is off", true}},
    {"incons-ef-local-id.zip", {"only the local header's extra fields differ", true}},
    {"incons-data.zip", {"the headers agree; the entry's data fail their CRC", false}},
};

TEST(InconsistentArchives, RefusedWholeBeforeAnythingIsWritten) {
    const std::string dir = RegressDir();
    ASSERT_FALSE(dir.empty()) << "libzip's source package could not be fetched";
    std::set<std::string> seen;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("incons-", 0) != 0 || e.path().extension() != ".zip")
            continue;
        seen.insert(name);
        TempDir d;
        d.write("kit/old.txt", "old");
        platform::Archiver a;
        a.FileName = e.path().string();
        const bool accepted = kAccepted.count(name) != 0;
        try {
            a.OpenArchive();
            EXPECT_TRUE(accepted) << name << " opens";
            a.BaseDir = d.file("kit");
            Recorder rec;
            rec.Attach(a);
            rec.failureAnswers.assign(100, platform::FailureAction::Ignore);
            const auto r = a.ExtractFiles();
            if (accepted) {
                EXPECT_EQ(r.Complete(), kAccepted.at(name).complete) << name;
                EXPECT_EQ(r.written + r.failed, 1u) << name;
            }
            EXPECT_EQ(d.read("kit/old.txt"), "old");
        } catch (const platform::ArchiveError& err) {
            EXPECT_FALSE(accepted) << name << ": " << err.what();
            EXPECT_THAT(err.what(), ::testing::HasSubstr("Архив повреждён")) << name;
            EXPECT_EQ(d.read("kit/old.txt"), "old");
            EXPECT_EQ(std::distance(fs::recursive_directory_iterator(d.path() / "kit"), {}), 1) << name;
        }
    }
    EXPECT_GT(seen.size(), kAccepted.size());
    for (const auto& [name, why] : kAccepted)
        EXPECT_TRUE(seen.count(name)) << name << " is no longer in libzip's suite";
}

} // namespace
