// A folder of the fuzzing process's own, made once and removed at exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// The folder is made on the first call only, and that call also registers an atexit handler that
// removes it again. The handler rebuilds the name from getpid rather than capturing the path.
inline const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path dir = [] {
        const auto base =
            std::filesystem::temp_directory_path() / ("update_3_6_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(base);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("update_3_6_fuzz_" + std::to_string(getpid())), ec);
        });
        return base;
    }();
    return dir;
}

// Aborts when the file cannot be opened or a short write occurs. Opening with "wb" truncates an
// existing file, and a zero size skips fwrite, leaving an empty file.
inline void WriteFile(const std::filesystem::path& p, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

} // namespace fuzz
