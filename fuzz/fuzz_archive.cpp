// Opens an archive and unpacks it into a scratch folder with a fixed password,
// every failed entry ignored. Nothing may land beside the target folder.
#include <cstdio>
#include <filesystem>

#include "platform/archiver.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const fs::path dir = fuzz::ScratchDir();
    const fs::path archive = dir / "a.zip", out = dir / "out";
    fuzz::WriteFile(archive, data, size);
    fs::create_directories(out);
    {
        platform::Archiver a;
        a.FileName = archive.string();
        a.BaseDir = out.string();
        a.Password = "fuzz";
        a.FlushBuffers = false;
        a.OnProcessFileFailure = [](const std::string&, const std::string&) {
            return platform::FailureAction::Ignore;
        };
        a.OnPassword = [](const std::string&) { return std::optional<std::string>(); };
        try {
            a.OpenArchive();
            a.ExtractFiles();
            a.CloseArchive();
        } catch (const platform::ArchiveError&) {
        }
    }
    // Only the archive and the target folder may be in the scratch folder.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path() != archive && e.path() != out) {
            std::fprintf(stderr, "written outside the target: %s\n", e.path().c_str());
            std::abort();
        }
    std::error_code ec;
    fs::remove_all(out, ec);
    return 0;
}
