/*
 * Reads an archive's structure through a caller-supplied read function and throws DamagedArchive
 * at the first inconsistency. ReadZipLayout drives the pass. FindEnd scans the file's tail for the
 * end record and follows a ZIP64 locator when one comes just before it. The whole central
 * directory is then read into one string, which ReadCentral walks record by record through a
 * shared position. CheckLocal matches each local header against its record and returns where that
 * entry's bytes end, and those ends feed a sort-based overlap check. Reader bounds-checks every
 * read against the file size.
 */
#include "platform/zip_layout.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <zlib.h>

#include "platform/text.h"

namespace platform {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;

// Fixed parts of each record, before its variable-length name, extra and comment bytes.
constexpr size_t kEndSize = 22;
constexpr size_t kLocator64Size = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraUnicodePath = 0x7075;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;

// Little-endian: the bytes 0x34 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32);
}

[[noreturn]] void Damaged(const std::string& why) {
    throw DamagedArchive("Архив повреждён: " + why);
}

// The numbers an entry's ZIP64 extra field holds for the fields that are all
// ones in its header, in the order the format gives them.
struct Zip64Values {
    // A null pointer means the header held a real value for that field, so the ZIP64 field carries
    // nothing for it and takes no bytes.
    uint64_t* size = nullptr;
    uint64_t* compSize = nullptr;
    uint64_t* offset = nullptr;
};

// Walks extra fields; `visit` gets each field's id and data.
template <typename Visit> bool ForEachExtra(const std::string& extra, Visit&& visit) {
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t pos = 0;
    // Fewer than four trailing bytes cannot hold a field header and are passed over; only a field
    // whose declared length runs past the end makes the walk fail. For example, 6 bytes holding id
    // and length 2 end exactly at pos 6.
    while (pos + 4 <= extra.size()) {
        const uint16_t id = Le16(p + pos);
        const uint16_t len = Le16(p + pos + 2);
        pos += 4;
        if (pos + len > extra.size())
            return false;
        visit(id, p + pos, len);
        pos += len;
    }
    return true;
}

// Fills the fields of `v` from a ZIP64 extra field; false when it is too short.
bool ReadZip64(const std::string& extra, Zip64Values v) {
    bool ok = true;
    bool seen = false;
    ForEachExtra(extra, [&](uint16_t id, const uint8_t* data, uint16_t len) {
        if (id != kExtraZip64 || seen)
            return;
        // Only the first ZIP64 field counts. Values are packed only for the requested fields, so
        // with just the offset all ones it is read at data+0.
        seen = true;
        size_t pos = 0;
        for (uint64_t* field : {v.size, v.compSize, v.offset}) {
            if (!field)
                continue;
            if (pos + 8 > len) {
                ok = false;
                return;
            }
            *field = Le64(data + pos);
            pos += 8;
        }
    });
    // A missing ZIP64 field is fine only when no header field asked for one.
    return ok && (seen || (!v.size && !v.compSize && !v.offset));
}

std::string UnicodePath(const std::string& extra, const std::string& rawName) {
    std::string name;
    ForEachExtra(extra, [&](uint16_t id, const uint8_t* data, uint16_t len) {
        // The field is a version byte (1), a CRC-32 of the raw name, then the name itself; the
        // first field that passes every check wins.
        if (id != kExtraUnicodePath || len < 5 || data[0] != 1 || !name.empty())
            return;
        const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(rawName.data()), rawName.size());
        if (Le32(data + 1) != static_cast<uint32_t>(crc))
            return; // the name was changed by a tool that did not know the field
        std::string text(reinterpret_cast<const char*>(data + 5), len - 5u);
        if (IsValidUtf8(text) && text.find('\0') == std::string::npos)
            name = std::move(text);
    });
    return name;
}

class Reader {
public:
    Reader(uint64_t fileSize, const ZipReadAt& readAt) : size_(fileSize), readAt_(readAt) {}

    uint64_t Size() const { return size_; }

    bool Read(uint64_t offset, void* out, size_t n) const {
        // Written as a subtraction so that offset + n cannot wrap: with offset equal to size_,
        // only n = 0 passes.
        if (offset > size_ || n > size_ - offset)
            return false;
        return readAt_(offset, out, n);
    }
    std::string Bytes(uint64_t offset, size_t n, const char* what) const {
        std::string s(n, '\0');
        // A zero-length request never calls readAt_ and yields an empty string.
        if (n && !Read(offset, s.data(), n))
            Damaged(std::string(what) + " обрывается на конце файла");
        return s;
    }

private:
    uint64_t size_;
    // Held by reference: the function passed in must outlive the Reader, as it does within
    // ReadZipLayout.
    const ZipReadAt& readAt_;
};

struct End {
    uint64_t position = 0;     // of the end record
    // Starts at the end record and moves to the ZIP64 end record when there is one; the directory
    // must finish at or before it.
    uint64_t directoryEnd = 0; // where the records after the directory start
    uint64_t entries = 0;
    uint64_t centralSize = 0;
    uint64_t centralOffset = 0;
    bool zip64 = false;
};

End FindEnd(const Reader& r) {
    if (r.Size() < kEndSize)
        Damaged("это не архив ZIP: нет записи конца центрального каталога");
    // The record is 22 bytes plus a comment of at most 0xFFFF, so it starts within the last 22 +
    // 65535 bytes.
    const uint64_t tail = std::min<uint64_t>(r.Size(), kEndSize + 0xFFFF);
    std::string buf = r.Bytes(r.Size() - tail, static_cast<size_t>(tail), "архив");
    const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    // The last end record whose comment reaches exactly to the end of the
    // file; failing that, the last one at all (a comment length that is off
    // changes no entry).
    std::optional<size_t> exact, any;
    // Scans backwards from the last place a whole record fits, so the first match is the last one
    // in the file. Example: a 10-byte comment puts the record at buf.size() - 32, and 32 == 22 +
    // 10 makes it exact.
    for (size_t i = buf.size() - kEndSize + 1; i-- > 0;) {
        if (Le32(p + i) != kEndSig)
            continue;
        if (!any)
            any = i;
        if (i + kEndSize + Le16(p + i + 20) == buf.size()) {
            exact = i;
            break;
        }
    }
    if (!any)
        Damaged("это не архив ZIP: нет записи конца центрального каталога");
    const size_t at = exact ? *exact : *any;
    const uint8_t* e = p + at;
    End end;
    end.position = r.Size() - tail + at;
    end.directoryEnd = end.position;
    // Offsets 4 and 6 are this disk's number and the directory's starting disk; 8 and 10 hold the
    // entry counts on this disk and in total.
    if (Le16(e + 4) != 0 || Le16(e + 6) != 0)
        throw DamagedArchive("Многотомные архивы не поддерживаются");
    end.entries = Le16(e + 10);
    if (Le16(e + 8) != end.entries)
        Damaged("число записей на томе и в архиве различается");
    end.centralSize = Le32(e + 12);
    end.centralOffset = Le32(e + 16);

    // A ZIP64 locator just before the end record leads to the ZIP64 end record.
    if (end.position >= kLocator64Size) {
        uint8_t loc[kLocator64Size];
        if (r.Read(end.position - kLocator64Size, loc, sizeof loc) && Le32(loc) == kLocator64Sig) {
            // loc+4 is the disk holding the ZIP64 end record, loc+8 its offset, loc+16 the total
            // disk count.
            if (Le32(loc + 4) != 0 || Le32(loc + 16) > 1)
                throw DamagedArchive("Многотомные архивы не поддерживаются");
            const uint64_t at64 = Le64(loc + 8);
            uint8_t e64[kEnd64Size];
            // Checking at64 against the locator first keeps at64 + kEnd64Size from wrapping; the
            // record must lie wholly before the locator.
            if (at64 > end.position - kLocator64Size || !r.Read(at64, e64, sizeof e64) ||
                Le32(e64) != kEnd64Sig || at64 + kEnd64Size > end.position - kLocator64Size)
                Damaged("запись конца центрального каталога ZIP64 не найдена там, где указано");
            if (Le32(e64 + 16) != 0 || Le32(e64 + 20) != 0)
                throw DamagedArchive("Многотомные архивы не поддерживаются");
            const uint64_t entries = Le64(e64 + 32);
            if (Le64(e64 + 24) != entries)
                Damaged("число записей на томе и в архиве различается");
            // The 16- and 32-bit fields hold the numbers or all ones.
            if ((end.entries != 0xFFFF && end.entries != entries) ||
                (end.centralSize != 0xFFFFFFFF && end.centralSize != Le64(e64 + 40)) ||
                (end.centralOffset != 0xFFFFFFFF && end.centralOffset != Le64(e64 + 48)))
                Damaged("записи конца центрального каталога ZIP и ZIP64 различаются");
            end.entries = entries;
            end.centralSize = Le64(e64 + 40);
            end.centralOffset = Le64(e64 + 48);
            end.directoryEnd = at64;
            end.zip64 = true;
        }
    }
    // Written with a subtraction so that offset plus size cannot wrap.
    if (end.centralOffset > end.directoryEnd || end.centralSize > end.directoryEnd - end.centralOffset)
        Damaged("центральный каталог выходит за свои пределы");
    return end;
}

// pos is advanced past this record's name, extra and comment, ready for the next call.
ZipRecord ReadCentral(const std::string& dir, size_t& pos, uint64_t index) {
    const auto* p = reinterpret_cast<const uint8_t*>(dir.data());
    const std::string at = "запись центрального каталога " + std::to_string(index + 1);
    if (pos + kCentralSize > dir.size() || Le32(p + pos) != kCentralSig)
        Damaged(at + " не найдена на своём месте");
    const uint8_t* h = p + pos;
    ZipRecord rec;
    rec.versionMadeBy = Le16(h + 4);
    rec.flags = Le16(h + 8);
    rec.method = Le16(h + 10);
    rec.dosTime = Le16(h + 12);
    rec.dosDate = Le16(h + 14);
    rec.crc = Le32(h + 16);
    rec.compSize = Le32(h + 20);
    rec.size = Le32(h + 24);
    const size_t nameLen = Le16(h + 28), extraLen = Le16(h + 30), commentLen = Le16(h + 32);
    const uint16_t disk = Le16(h + 34);
    rec.external = Le32(h + 38);
    rec.localOffset = Le32(h + 42);
    if (pos + kCentralSize + nameLen + extraLen + commentLen > dir.size())
        Damaged(at + " выходит за пределы центрального каталога");
    rec.rawName = dir.substr(pos + kCentralSize, nameLen);
    const std::string extra = dir.substr(pos + kCentralSize + nameLen, extraLen);
    pos += kCentralSize + nameLen + extraLen + commentLen;

    if (!ForEachExtra(extra, [](uint16_t, const uint8_t*, uint16_t) {}))
        Damaged(at + ": дополнительные поля выходят за свои пределы");
    Zip64Values v;
    if (rec.size == 0xFFFFFFFF)
        v.size = &rec.size;
    if (rec.compSize == 0xFFFFFFFF)
        v.compSize = &rec.compSize;
    if (rec.localOffset == 0xFFFFFFFF)
        v.offset = &rec.localOffset;
    if (!ReadZip64(extra, v))
        Damaged(at + ": нет значений ZIP64, на которые указывает заголовок");
    // 0xFFFF is let through alongside 0.
    if (disk != 0 && disk != 0xFFFF)
        throw DamagedArchive("Многотомные архивы не поддерживаются");
    if (rec.rawName.find('\0') != std::string::npos)
        Damaged(at + ": имя содержит нулевой байт");
    rec.unicodePath = UnicodePath(extra, rec.rawName);
    return rec;
}

// Compares the local header with the central one and gives the end of the
// entry's bytes (its data and a data descriptor after them).
uint64_t CheckLocal(const Reader& r, ZipRecord& rec, uint64_t index, uint64_t limit) {
    const std::string at = "запись " + std::to_string(index + 1);
    uint8_t h[kLocalSize];
    if (!r.Read(rec.localOffset, h, sizeof h) || Le32(h) != kLocalSig)
        Damaged(at + ": локальный заголовок не найден там, где указывает центральный каталог");
    // Local header layout: flags at 6, method 8, time 10, date 12, CRC 14, compressed size 18,
    // size 22, name length 26, extra length 28.
    const uint16_t flags = Le16(h + 6);
    const size_t nameLen = Le16(h + 26), extraLen = Le16(h + 28);
    const std::string name = r.Bytes(rec.localOffset + kLocalSize, nameLen, "локальный заголовок");
    const std::string extra =
        r.Bytes(rec.localOffset + kLocalSize + nameLen, extraLen, "локальный заголовок");
    // Where the data start hangs on the extra fields' length: fields that do
    // not fill it exactly leave that start to each tool's guess.
    if (!ForEachExtra(extra, [](uint16_t, const uint8_t*, uint16_t) {}))
        Damaged(at + ": дополнительные поля локального заголовка выходят за свои пределы");
    auto differ = [&](const char* what) {
        Damaged(at + ": " + what + " в локальном заголовке и в центральном каталоге различаются");
    };
    if (name != rec.rawName)
        differ("имена");
    if (Le16(h + 8) != rec.method)
        differ("методы сжатия");
    if ((flags & kFlagEncrypted) != (rec.flags & kFlagEncrypted))
        differ("признаки шифрования");
    if (Le16(h + 10) != rec.dosTime || Le16(h + 12) != rec.dosDate)
        differ("даты изменения");
    uint64_t crc = Le32(h + 14), compSize = Le32(h + 18), size = Le32(h + 22);
    // The local ZIP64 field can hold only the two sizes, size first; the offset pointer stays
    // null.
    Zip64Values v;
    if (size == 0xFFFFFFFF)
        v.size = &size;
    if (compSize == 0xFFFFFFFF)
        v.compSize = &compSize;
    // Taken before ReadZip64 fills the sizes, since it decides the descriptor's width below.
    const bool zip64 = v.size || v.compSize;
    if (!ReadZip64(extra, v))
        Damaged(at + ": нет значений ZIP64, на которые указывает локальный заголовок");
    // With a data descriptor the local header may leave the three at zero.
    const bool deferred = (flags & kFlagDescriptor) != 0;
    // With a descriptor, a local CRC of 0 agrees with a central CRC of 0x1234; without one it is a
    // mismatch.
    auto agrees = [&](uint64_t local, uint64_t central) {
        return local == central || (deferred && local == 0);
    };
    if (!agrees(crc, rec.crc))
        differ("контрольные суммы");
    if (!agrees(compSize, rec.compSize) || !agrees(size, rec.size))
        differ("размеры");

    rec.dataOffset = rec.localOffset + kLocalSize + nameLen + extraLen;
    // The central compressed size sets the data's end, checked by subtraction so it cannot
    // overflow.
    if (rec.compSize > limit || rec.dataOffset > limit - rec.compSize)
        Damaged(at + ": данные записи заходят на центральный каталог или за конец файла");
    uint64_t end = rec.dataOffset + rec.compSize;
    if (deferred) {
        uint8_t sig[4];
        const bool signature = r.Read(end, sig, sizeof sig) && Le32(sig) == kDescriptorSig;
        const bool wide = zip64 || rec.compSize >= 0xFFFFFFFF || rec.size >= 0xFFFFFFFF;
        // The signature is optional; then come the CRC and two sizes of 4 or 8 bytes each. With a
        // signature and narrow sizes that is 4 + 4 + 8 = 16 bytes; wide, 24.
        const uint64_t descriptor = (signature ? 4 : 0) + 4 + (wide ? 16 : 8);
        if (descriptor > limit - end)
            Damaged(at + ": описатель данных заходит на центральный каталог или за конец файла");
        end += descriptor;
    }
    return end;
}

} // namespace

ZipLayout ReadZipLayout(uint64_t fileSize, const ZipReadAt& readAt) {
    const Reader r(fileSize, readAt);
    const End end = FindEnd(r);
    ZipLayout layout;
    layout.centralOffset = end.centralOffset;
    layout.centralSize = end.centralSize;
    layout.zip64 = end.zip64;
    // Each record takes at least its fixed part: a count the directory cannot
    // hold is refused before anything is reserved for it.
    if (end.entries > end.centralSize / kCentralSize)
        Damaged("в центральном каталоге меньше записей, чем указано в конце архива");
    const std::string dir =
        r.Bytes(end.centralOffset, static_cast<size_t>(end.centralSize), "центральный каталог");
    layout.records.reserve(static_cast<size_t>(end.entries));
    size_t pos = 0;
    for (uint64_t i = 0; i < end.entries; ++i)
        layout.records.push_back(ReadCentral(dir, pos, i));
    // Bytes left after the counted records mean the count is short.
    if (pos != dir.size())
        Damaged("в центральном каталоге больше записей, чем указано в конце архива");

    // Every entry's bytes lie before the directory, and no two share a byte:
    // entries that overlap (one stream shared by many names, the shape of a
    // zip bomb) are refused.
    std::vector<std::pair<uint64_t, uint64_t>> spans; // [start, end) of each entry
    spans.reserve(layout.records.size());
    for (uint64_t i = 0; i < layout.records.size(); ++i) {
        ZipRecord& rec = layout.records[static_cast<size_t>(i)];
        if (rec.localOffset >= end.centralOffset)
            Damaged("запись " + std::to_string(i + 1) +
                    ": локальный заголовок за началом центрального каталога");
        // Each span runs from the local header to the end CheckLocal gives, so it is never empty.
        spans.emplace_back(rec.localOffset, CheckLocal(r, rec, i, end.centralOffset));
    }
    std::vector<size_t> byStart(spans.size());
    for (size_t i = 0; i < byStart.size(); ++i)
        byStart[i] = i;
    // Once sorted by start, any overlap shows up between neighbours: if i overlaps a later j, then
    // i + 1 starts no later than j and so inside i. Equal starts are caught because no span is
    // empty.
    std::sort(byStart.begin(), byStart.end(),
              [&](size_t a, size_t b) { return spans[a].first < spans[b].first; });
    for (size_t k = 1; k < byStart.size(); ++k) {
        const auto& before = spans[byStart[k - 1]];
        const auto& next = spans[byStart[k]];
        if (next.first < before.second)
            Damaged("записи " + std::to_string(byStart[k - 1] + 1) + " и " + std::to_string(byStart[k] + 1) +
                    " занимают одни и те же байты архива");
    }
    return layout;
}

std::string EntryNameText(const ZipRecord& record, int oemCodePage) {
    const std::string& raw = record.rawName;
    // A flagged name that is not valid UTF-8 falls through to the checks below.
    if (record.Utf8Flag() && IsValidUtf8(raw))
        return raw;
    if (!record.unicodePath.empty())
        return record.unicodePath;
    bool ascii = true;
    for (unsigned char c : raw)
        ascii = ascii && c < 0x80;
    // Host() is the high byte of versionMadeBy; 3 marks a Unix-made entry.
    constexpr uint8_t kHostUnix = 3;
    if (ascii || (record.Host() == kHostUnix && IsValidUtf8(raw)))
        return raw;
    // Only non-ASCII names not already settled above are decoded from the OEM code page.
    return DecodeCodePage(raw, oemCodePage);
}

} // namespace platform
