// The release-like tree the benchmarks unpack: text documents, incompressible
// data, empty files and three large files, in two levels of folders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace bench_support {

// The password the benchmarks pack their archives with: a value of their
// own, not a kit's.
inline const std::string kPassword = "Bn4Vc3Xz2Lk1Jh9Gf8Ds7Aq6Wp5Oi4Uy";

// `files` files (at least 10) of `megabytes` MB in all under `root`. The names
// are ASCII: the other tools would write Russian names stored in CP866 under
// other names than the installed files, and "over an installation" would not
// replace anything.
inline void MakeReleaseTree(const std::filesystem::path& root, size_t files, size_t megabytes) {
    namespace fs = std::filesystem;
    std::mt19937_64 rng(20210903);
    const size_t folders = std::max<size_t>(10, files / 17);
    const uint64_t total = uint64_t(megabytes) << 20;
    const uint64_t large = total * 3 / 10; // three large files
    const size_t small = files - 3;
    const uint64_t perFile = (total - large) / std::max<size_t>(1, small);
    static const char* words[] = {"обучение",   "вождение", "категория", "экзамен", "курсант",
                                  "инструктор", "группа",   "приказ",    "журнал",  "занятие",
                                  "теория",     "практика", "2021",      "3.6"};
    std::string text;
    std::string noise;
    for (size_t i = 0; i < files; ++i) {
        const fs::path dir = root / ("section " + std::to_string((i % folders) % 12)) /
                             ("folder " + std::to_string(i % folders));
        fs::create_directories(dir);
        uint64_t size;
        bool compressible = true;
        if (i < 3) {
            size = large / 3;
            compressible = i != 0;
        } else if (i % 20 == 0) {
            size = 0;
        } else {
            size = perFile / 2 + rng() % (perFile + 1);
            compressible = i % 3 != 0;
        }
        std::ofstream out(dir / ("document " + std::to_string(i) + (compressible ? ".txt" : ".bin")),
                          std::ios::binary);
        if (compressible) {
            text.clear();
            while (text.size() < size) {
                text += words[rng() % std::size(words)];
                text += (rng() % 9 == 0) ? "\r\n" : " ";
            }
            out.write(text.data(), static_cast<std::streamsize>(size));
        } else {
            noise.resize(size);
            for (size_t k = 0; k + 8 <= size; k += 8) {
                const uint64_t r = rng();
                std::memcpy(&noise[k], &r, 8);
            }
            out.write(noise.data(), static_cast<std::streamsize>(size));
        }
    }
}

} // namespace bench_support
