#include "window/update_preflight.h"

#include <cstdio>

namespace window {

std::optional<std::string> CheckArchiveHasFiles(const platform::ArchiveContents& contents) {
    if (contents.files == 0)
        return "архив обновления не содержит ни одного файла";
    return std::nullopt;
}

std::optional<std::string> CheckPasswordOpens(platform::Archiver& archive) {
    if (!archive.VerifyPassword())
        return "пароль архива обновления не подходит к его файлам";
    return std::nullopt;
}

uint64_t BytesNeeded(const platform::ArchiveContents& contents) {
    // The journal: a record per file and folder, each with its path (twice
    // for a replaced file) and a few dozen bytes of its own.
    const uint64_t journal = 4096 + 2 * contents.nameBytes + 96 * (contents.files + contents.folders);
    return contents.diskBytes + journal;
}

std::string Megabytes(uint64_t bytes, bool roundUp) {
    constexpr uint64_t kMiB = 1024 * 1024;
    const uint64_t tenths = roundUp ? (bytes * 10 + kMiB - 1) / kMiB : bytes * 10 / kMiB;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu,%llu МБ", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
    return buf;
}

std::optional<std::string> CheckRoomFor(const platform::ArchiveContents& contents,
                                        std::optional<uint64_t> freeBytes) {
    if (!freeBytes)
        return std::nullopt; // the system cannot tell: the unpacking itself will
    const uint64_t needed = BytesNeeded(contents);
    if (*freeBytes >= needed)
        return std::nullopt;
    return "недостаточно места на диске: нужно " + Megabytes(needed, true) + ", свободно " +
           Megabytes(*freeBytes, false);
}

} // namespace window
