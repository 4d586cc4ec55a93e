// The structure of a ZIP archive as its own bytes tell it: the end record (and
// its ZIP64 form), every record of the central directory and the local header
// each of them points to. Reading it is also the archive's consistency check:
// an archive whose headers disagree about what an entry is (local and central
// header differing in method, sizes, checksum, encryption, time or name; a
// directory that does not hold the records its end record counts; entries
// whose data overlap each other or the directory; a name holding a NUL byte;
// extra fields that do not fill their declared length, so that where the data
// start is each tool's guess)
// would be unpacked into different files by different tools, and is refused
// whole before anything is written.
//
// Accepted as every unpacker accepts them: bytes before the first entry (a
// self-extractor's program), gaps between records, an archive comment whose
// length does not match, extra fields that differ between the two headers,
// sizes left to a data descriptor after the data.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// An archive that must not be unpacked: the text says why, in Russian.
class DamagedArchive : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipRecord {
    std::string rawName; // the central header's name bytes
    uint16_t versionMadeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
    uint64_t dataOffset = 0; // where the stored bytes start, past the local header
    uint32_t external = 0;
    // The name of the Info-ZIP Unicode Path extra field (0x7075) when its
    // checksum matches the name bytes; empty otherwise.
    std::string unicodePath;

    uint8_t Host() const { return static_cast<uint8_t>(versionMadeBy >> 8); }
    bool Utf8Flag() const { return (flags & 0x0800) != 0; }
};

struct ZipLayout {
    std::vector<ZipRecord> records; // in the order of the central directory
    uint64_t centralOffset = 0;
    uint64_t centralSize = 0;
    bool zip64 = false;
};

// Reads `size` bytes at `offset` into `out`; false when the file ends first.
using ZipReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

// Reads and checks the structure of an archive of `fileSize` bytes.
// DamagedArchive when it is not sound.
ZipLayout ReadZipLayout(uint64_t fileSize, const ZipReadAt& readAt);

// The entry's name as text (UTF-8), read as the tools that write archives
// mean it: UTF-8 when the entry says so (its flag, or a Unicode Path extra
// field whose checksum matches); a name made on Unix that is valid UTF-8 is
// UTF-8 too (Info-ZIP's zip on Linux writes names that way); anything else is
// text in the OEM code page.
std::string EntryNameText(const ZipRecord& record, int oemCodePage);

} // namespace platform
