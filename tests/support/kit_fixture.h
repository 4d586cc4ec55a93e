// A main window over a complete demo kit in a temporary folder: the registry
// record of the launcher module, the kit's folder with the launcher and the
// main database, and an updater folder with res/ beside it.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "platform/paths.h"
#include "support/archives.h"
#include "support/window_fixture.h"

namespace testing_support {

inline const std::string kArchivePassword = "Ab3dEf7hJk9mNp2qRs4tUv6wXy8zAb1C";

inline platform::Settings KitSettings(const std::string& password = kArchivePassword) {
    platform::Settings s;
    s.archivePassword = password;
    return s;
}

class KitFixture : public WindowFixture {
public:
    explicit KitFixture(const std::string& password = kArchivePassword)
        : WindowFixture(KitSettings(password)), settingsPassword_(password) {
        root = dir.str() + "kit" + platform::PathDelim();
        programmPath = root + "ВУС дорвет" + platform::PathDelim();
        dir.write("kit/ВУС дорвет/dorvet.exe", "MZ launcher");
        dir.write("kit/ВУС дорвет/base/MainBase.accdb", "database");
        auto key = registry->Open();
        key->WriteString("vus_dorvet", "ProgrammPath", programmPath);
        key->WriteString("vus_dorvet", "ProgrammVersion", "3.5");
    }

    std::string UpdaterDir() const { return fm->Env().updaterDir; }
    std::string ArchivePath() const { return UpdaterDir() + "res" + platform::PathDelim() + "res_ad.zip"; }

    // The release archive from a tree of relative paths and contents, packed
    // by the project's packer with the kit's password.
    void Release(const std::map<std::string, std::string>& files, const std::string& options = "") {
        TempDir src;
        for (const auto& [name, data] : files)
            src.write("tree/" + name, data);
        std::filesystem::create_directories(platform::ToFsPath(UpdaterDir() + "res"));
        const auto pack = [&] { Pack(src, src.file("tree"), ArchivePath(), kArchivePassword, options); };
        if (settingsPassword_ == kArchivePassword)
            pack();
        else
            WriteRefusing(settingsPassword_, ArchivePath(), pack);
    }

    // The release archive written entry by entry (names and flags no tool
    // would write, an entry to damage).
    void ReleaseRaw(const std::vector<RawEntry>& entries) {
        std::filesystem::create_directories(platform::ToFsPath(UpdaterDir() + "res"));
        const bool encrypted = std::any_of(entries.begin(), entries.end(),
                                           [](const RawEntry& e) { return !e.password.empty(); });
        if (settingsPassword_ == kArchivePassword || !encrypted)
            WriteZip(ArchivePath(), entries);
        else
            WriteRefusing(settingsPassword_, ArchivePath(), [&] { WriteZip(ArchivePath(), entries); });
    }

    std::vector<std::string> LogLines() const { return fm->ListBox1.Items(); }

    std::string root;
    std::string programmPath;

private:
    std::string settingsPassword_;
};

} // namespace testing_support
