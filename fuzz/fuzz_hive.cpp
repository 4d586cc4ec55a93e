// Parses a registry hive file; when it is read, saves one more value and
// parses it again: every value read before reads the same after the save.
#include <cstdio>
#include <cstdlib>

#include "platform/registry.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = (fuzz::ScratchDir() / "hive.reg").string();
    fuzz::WriteFile(path, data, size);
    std::vector<platform::HiveValue> before;
    try {
        before = platform::ReadHiveValues(path);
    } catch (const platform::RegistryError&) {
        return 0; // a malformed file is refused and never written
    }
    platform::MakeHiveRegistry(path)->Open()->WriteString("zz_fuzz_probe", "ProgrammVersion",
                                                          "3.6\r\nзначение");
    const auto after = platform::ReadHiveValues(path);
    if (after.size() != before.size() + 1 ||
        !std::equal(before.begin(), before.end(), after.begin(),
                    [](const auto& a, const auto& b) { return a == b; })) {
        std::fprintf(stderr, "values changed by a save: %zu before, %zu after\n", before.size(),
                     after.size());
        std::abort();
    }
    if (platform::MakeHiveRegistry(path)->Open()->ReadString("zz_fuzz_probe", "ProgrammVersion", "") !=
        "3.6\r\nзначение")
        std::abort();
    return 0;
}
