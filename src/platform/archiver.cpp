#include "platform/archiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include "platform/entry_decoder.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/folder_beneath.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "platform/positional_file.h"
#include "platform/secure_wipe.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/zip_crypto.h"
#include "platform/zip_layout.h"

namespace platform {

namespace {

constexpr size_t kBlock = 64 * 1024;

constexpr uint16_t kExtraUnixTime = 0x5455;
constexpr uint16_t kExtraNtfs = 0x000A;
constexpr uint8_t kHostUnix = 3;

// A failure of one entry: put to the user, then retried, ignored or aborted.
struct EntryFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A handler set Cancel.
struct Cancelled {};

struct Entry {
    zip_uint64_t index = 0;
    std::string name; // UTF-8, separators as stored
    std::string comment;
    bool isDir = false;
    uint64_t size = 0;
    uint64_t compSize = 0;
    uint64_t dataOffset = 0; // where the stored bytes start in the archive file
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t encryption = 0;
    time_t dosTime = 0; // the DOS date and time as local time
    std::optional<FileTime> exactTime;
    uint8_t host = 0;
    uint32_t external = 0;
    uint32_t attr = 0; // MS-DOS attribute bits
};

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32);
}

// libzip's error in Russian, its own text after it for support.
std::string LibzipError(zip_error_t* e) {
    const char* what = "Ошибка чтения архива";
    switch (zip_error_code_zip(e)) {
    case ZIP_ER_NOZIP:
        what = "Файл не является архивом ZIP";
        break;
    case ZIP_ER_INCONS:
        what = "Архив повреждён: его заголовки противоречат друг другу";
        break;
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT:
        what = "Не удалось открыть файл архива";
        break;
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
        what = "Ошибка чтения архива";
        break;
    case ZIP_ER_EOF:
        what = "Архив обрывается раньше, чем указано в его заголовках";
        break;
    case ZIP_ER_MULTIDISK:
        what = "Многотомные архивы не поддерживаются";
        break;
    case ZIP_ER_MEMORY:
        what = "Недостаточно памяти для чтения архива";
        break;
    case ZIP_ER_CRC:
        what = "Ошибка CRC: данные файла повреждены";
        break;
    case ZIP_ER_COMPNOTSUPP:
        what = "Метод сжатия не поддерживается";
        break;
    case ZIP_ER_ENCRNOTSUPP:
        what = "Метод шифрования не поддерживается";
        break;
    case ZIP_ER_ZLIB:
        what = "Ошибка распаковки данных";
        break;
    default:
        break;
    }
    return std::string(what) + " (" + zip_error_strerror(e) + ")";
}

// The most precise modification time the entry carries: Info-ZIP's Unix
// time or the NTFS time; the DOS time (two-second steps, local time) remains
// the fallback.
std::optional<FileTime> ExactTime(zip_t* za, zip_uint64_t i) {
    zip_uint16_t len = 0;
    if (const zip_uint8_t* ut =
            zip_file_extra_field_get_by_id(za, i, kExtraUnixTime, 0, &len, ZIP_FL_CENTRAL);
        ut && len >= 5 && (ut[0] & 1))
        return FileTime{static_cast<int32_t>(Le32(ut + 1)), 0};
    if (const zip_uint8_t* nt = zip_file_extra_field_get_by_id(za, i, kExtraNtfs, 0, &len, ZIP_FL_CENTRAL)) {
        size_t pos = 4;
        while (pos + 4 <= len) {
            const uint16_t tag = static_cast<uint16_t>(nt[pos] | (nt[pos + 1] << 8));
            const uint16_t size = static_cast<uint16_t>(nt[pos + 2] | (nt[pos + 3] << 8));
            pos += 4;
            if (pos + size > len)
                break;
            if (tag == 1 && size >= 24) {
                const uint64_t ft = Le64(nt + pos);
                constexpr uint64_t kEpochDiff = 116444736000000000ull; // 1601 -> 1970 in 100 ns
                if (ft < kEpochDiff)
                    break;
                const uint64_t t = ft - kEpochDiff;
                return FileTime{static_cast<int64_t>(t / 10000000u),
                                static_cast<uint32_t>((t % 10000000u) * 100)};
            }
            pos += size;
        }
    }
    return std::nullopt;
}

// The high byte of the DOS time, which a writer that puts the sizes after the
// data uses as the traditional cipher's check byte.
uint8_t DosTimeCheckByte(time_t t) {
    struct tm tm {};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    const unsigned dosTime =
        (unsigned(tm.tm_hour) << 11) | (unsigned(tm.tm_min) << 5) | (unsigned(tm.tm_sec) / 2);
    return static_cast<uint8_t>(dosTime >> 8);
}

#ifndef _WIN32
// POSIX permissions for a written file: the entry's own when it was made on a
// Unix system, else read-write for everyone; then the umask applies, as it
// does to every file a program creates. Set-id and sticky bits are never
// taken from an archive, and no file of it is writable by everyone, whatever
// the umask allows. The read-only attribute takes the write bits away.
unsigned ModeOf(const Entry& e, unsigned umaskBits) {
    unsigned mode = 0666u;
    const unsigned unixMode = e.external >> 16;
    // A link or device entry is written as a plain file: its mode says nothing
    // about the file that is written.
    if (e.host == kHostUnix && S_ISREG(unixMode) && (unixMode & 0777) != 0)
        mode = unixMode & 0777u;
    mode &= ~umaskBits & ~0002u;
    if (e.attr & attr::kReadOnly)
        mode &= ~0222u;
    return mode;
}

#endif

// What StagedFile::Commit takes as the written file's permissions: on Windows
// the entry's attributes, elsewhere the POSIX mode they stand for.
struct Permissions {
#ifdef _WIN32
    unsigned Of(const Entry& e) const {
        return e.attr;
    }
#else
    unsigned umaskBits = ProcessUmask();
    unsigned Of(const Entry& e) const {
        return ModeOf(e, umaskBits);
    }
#endif
};

std::string WithPlatformDelimiters(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = kPathDelim;
    return name;
}

std::string FileNamePart(const std::string& path) {
    std::string p = path;
    while (!p.empty() && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    const auto slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Reads an entry's stored bytes, never past their end, at the offsets the
// checked structure of the archive gives. Each read carries its own offset:
// the workers read side by side from one open file.
class RawReader {
public:
    RawReader(const PositionalFile& file, const Entry& e)
        : file_(file), at_(e.dataOffset), remaining_(e.compSize) {}

    // Exactly n bytes, no more than the entry has left.
    void ReadExact(uint8_t* buf, size_t n) {
        if (n > remaining_)
            throw EntryFailure("Данные файла в архиве обрезаны");
        size_t got = 0;
        try {
            got = file_.ReadAt(at_, buf, n);
        } catch (const FileReadError& f) {
            throw EntryFailure(std::string("Не удалось прочитать файл в архиве: ") + f.what());
        }
        if (got < n)
            throw EntryFailure("Данные файла в архиве обрезаны");
        at_ += n;
        remaining_ -= n;
    }

private:
    const PositionalFile& file_;
    uint64_t at_;
    uint64_t remaining_;
};

} // namespace

// ---- masks and destinations ---------------------------------------------------

namespace {
bool Wild(const char* n, const char* m) {
    // Iterative matcher with one backtrack point for the last "*".
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*m == '*') {
            star = m++;
            resume = n;
        } else if (*m == '?' || (*m && std::tolower(static_cast<unsigned char>(*m)) ==
                                           std::tolower(static_cast<unsigned char>(*n)))) {
            ++m;
            ++n;
        } else if (star) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*m == '*')
        ++m;
    return *m == '\0';
}
} // namespace

bool MatchesMask(const std::string& fileName, const std::string& mask) {
    if (mask.empty())
        return false;
    if (mask == "*.*" || mask == "*")
        return true;
    return Wild(fileName.c_str(), mask.c_str());
}

std::optional<std::string> SafeDestination(const std::string& baseDir, const std::string& storedName) {
    return JoinBelow(baseDir, storedName);
}

namespace {

// Entries that pass the masks and the attribute filter, in archive order.
std::vector<const Entry*> Select(const std::vector<Entry>& entries, const std::string& mask,
                                 uint32_t attrFilter, const std::string& excludeMask) {
    std::vector<const Entry*> selected;
    const uint32_t guarded = attr::kHidden | attr::kSystem | attr::kVolumeId | attr::kDirectory;
    for (const Entry& e : entries) {
        const std::string leaf = FileNamePart(e.name);
        if (!MatchesMask(leaf, mask))
            continue;
        if (!excludeMask.empty() && MatchesMask(leaf, excludeMask))
            continue;
        if ((e.attr & guarded) & ~attrFilter)
            continue;
        selected.push_back(&e);
    }
    return selected;
}

// What unpacking `selected` under `base` is going to change, as far as can be
// told beforehand: the folders to make, the files to create and the files to
// replace, in the order the unpacking meets them.
std::vector<PlannedChange> Foresee(const std::vector<const Entry*>& selected, const std::string& base) {
    std::vector<PlannedChange> plan;
    std::unordered_set<std::string> folders, files;
    const std::string b = IncludeTrailingPathDelimiter(base);
    auto folder = [&](const std::string& path) {
        for (size_t pos = b.size(); pos < path.size();) {
            const size_t next = path.find(kPathDelim, pos);
            const std::string level = path.substr(0, next);
            if (folders.insert(level).second && !DirectoryExists(level))
                plan.push_back({PlannedChange::Kind::Folder, level});
            if (next == std::string::npos)
                break;
            pos = next + 1;
        }
    };
    for (const Entry* e : selected) {
        const auto dest = SafeDestination(base, WithPlatformDelimiters(e->name));
        if (!dest || UnwritableName(e->name))
            continue;
        if (e->isDir) {
            folder(*dest);
            continue;
        }
        const auto lastDelim = dest->find_last_of(kPathDelim);
        if (lastDelim != std::string::npos)
            folder(dest->substr(0, lastDelim));
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(ToFsPath(*dest), ec);
        const bool there =
            files.count(*dest) || (std::filesystem::exists(st) && !std::filesystem::is_directory(st));
        plan.push_back({there ? PlannedChange::Kind::SetAside : PlannedChange::Kind::NewFile, *dest});
        files.insert(*dest);
    }
    return plan;
}

} // namespace

// ---- the component ------------------------------------------------------------

struct Archiver::Impl {
    zip_t* za = nullptr;
    std::unique_ptr<PositionalFile> data; // the entries' stored bytes, read by every thread
    std::vector<Entry> entries;

    ~Impl() { Close(); }
    void Close() {
        if (za) {
            zip_discard(za);
            za = nullptr;
        }
        data.reset();
        entries.clear();
    }
};

Archiver::Archiver() : impl_(std::make_unique<Impl>()) {}
Archiver::~Archiver() {
    SecureWipe(Password);
}

bool Archiver::Active() const {
    return impl_->za != nullptr;
}
size_t Archiver::EntryCount() const {
    return impl_->entries.size();
}

void Archiver::CloseArchive() {
    impl_->Close();
}

namespace {

// A source of the archive file's bytes; on Windows through the wide API, so
// that any name and any length of path opens.
zip_source_t* FileSource(const std::string& fileName, zip_error_t* err) {
#ifdef _WIN32
    return zip_source_win32w_create(WinPath(fileName).c_str(), 0, -1, err);
#else
    return zip_source_file_create(fileName.c_str(), 0, -1, err);
#endif
}

// Reads the structure of the archive file and checks it (zip_layout.h).
ZipLayout CheckedLayout(const std::string& fileName) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = FileSource(fileName, &err);
    if (!src || zip_source_open(src) != 0) {
        std::string text = LibzipError(src ? zip_source_error(src) : &err);
        if (src)
            zip_source_free(src);
        zip_error_fini(&err);
        throw ArchiveError("Не удалось открыть файл архива " + fileName + ": " + text);
    }
    zip_error_fini(&err);
    std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> guard(src, [](zip_source_t* s) {
        zip_source_close(s);
        zip_source_free(s);
    });
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(src, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw ArchiveError("Не удалось прочитать файл архива: " + LibzipError(zip_source_error(src)));
    bool readFailed = false;
    const ZipReadAt readAt = [&](uint64_t offset, void* out, size_t size) {
        if (offset > static_cast<uint64_t>(INT64_MAX) ||
            zip_source_seek(src, static_cast<zip_int64_t>(offset), SEEK_SET) != 0) {
            readFailed = true;
            return false;
        }
        size_t got = 0;
        while (got < size) {
            const zip_int64_t r = zip_source_read(src, static_cast<uint8_t*>(out) + got, size - got);
            if (r < 0)
                readFailed = true;
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    };
    try {
        return ReadZipLayout(st.size, readAt);
    } catch (const DamagedArchive& e) {
        if (readFailed)
            throw ArchiveError("Не удалось прочитать файл архива: " + LibzipError(zip_source_error(src)));
        throw ArchiveError(e.what());
    }
}

// The key two entry names share when they would be written to one place (on
// Windows letter case does not tell files apart, nor may it in a kit made
// for Windows).
std::optional<std::string> PlaceKey(const std::string& name) {
    const auto parts = ComponentsBelow(name);
    if (!parts || UnwritableName(name))
        return std::nullopt;
    std::string key;
    for (const auto& part : *parts)
        key += FoldCase(part) + "/";
    return key;
}

} // namespace

void Archiver::OpenArchive() {
    CloseArchive();
    if (!FileExists(FileName))
        throw ArchiveError("Файл архива не найден: " + FileName);
    // The archive's own structure first: one that different tools would
    // unpack differently is refused before libzip reads it for the entries.
    const ZipLayout layout = CheckedLayout(FileName);

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = FileSource(FileName, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    if (!za) {
        if (src)
            zip_source_free(src);
        std::string text = LibzipError(&err);
        zip_error_fini(&err);
        throw ArchiveError(text);
    }
    zip_error_fini(&err);
    std::unique_ptr<zip_t, void (*)(zip_t*)> guard(za, zip_discard);
    const zip_int64_t n = zip_get_num_entries(za, 0);
    if (n < 0 || static_cast<uint64_t>(n) != layout.records.size())
        throw ArchiveError("Архив повреждён: число записей читается по-разному");
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(n));
    std::unordered_map<std::string, bool> places; // where an entry goes -> it is a folder
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        const ZipRecord& rec = layout.records[static_cast<size_t>(i)];
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, idx, 0, &st) != 0)
            throw ArchiveError(LibzipError(zip_get_error(za)));
        if (st.size != rec.size || st.comp_size != rec.compSize || st.crc != rec.crc)
            throw ArchiveError("Архив повреждён: запись " + std::to_string(i + 1) + " читается по-разному");
        Entry e;
        e.index = idx;
        e.name = EntryNameText(rec, OemCodePage);
        zip_uint32_t clen = 0;
        if (const char* c = zip_file_get_comment(za, idx, &clen, ZIP_FL_ENC_RAW))
            e.comment.assign(c, clen);
        e.size = st.size;
        e.compSize = st.comp_size;
        e.dataOffset = rec.dataOffset;
        e.crc = st.crc;
        e.method = st.comp_method;
        e.encryption = st.encryption_method;
        e.dosTime = st.mtime;
        e.exactTime = ExactTime(za, idx);
        zip_file_get_external_attributes(za, idx, 0, &e.host, &e.external);
        e.attr = e.external & 0xFFFF;
        if (e.host == kHostUnix && e.attr == 0) {
            // Written on Unix without MS-DOS bits: derive the ones that matter.
            const unsigned mode = e.external >> 16;
            if (S_ISDIR(mode))
                e.attr |= attr::kDirectory;
            if (mode && !(mode & 0200))
                e.attr |= attr::kReadOnly;
        }
        const std::string& rawName = rec.rawName;
        const bool slashEnd = !rawName.empty() && (rawName.back() == '/' || rawName.back() == '\\');
        e.isDir = slashEnd || (e.attr & attr::kDirectory);
        if (e.isDir)
            e.attr |= attr::kDirectory;
        // Two entries for one place: which of them a tool keeps is its own
        // choice, so the archive does not say what the kit is to hold.
        if (const auto key = PlaceKey(e.name)) {
            const auto [it, fresh] = places.emplace(*key, e.isDir);
            if (!fresh && !(it->second && e.isDir))
                throw ArchiveError("Архив повреждён: имя " + e.name + " встречается в нём дважды");
        }
        entries.push_back(std::move(e));
    }
    try {
        impl_->data = std::make_unique<PositionalFile>(FileName);
    } catch (const FileReadError& e) {
        throw ArchiveError(e.what());
    }
    impl_->za = guard.release();
    impl_->entries = std::move(entries);
}

namespace {

// One pass over an entry's data: the stored bytes read and decrypted, then
// inflated and checked, held whole in memory or streamed block by block.
class EntryExtraction {
public:
    EntryExtraction(const PositionalFile& file, const Entry& e, std::string& password,
                    const std::function<std::optional<std::string>(const std::string&)>& askPassword,
                    const std::string& shownName)
        : e_(e), reader_(file, e) {
        try {
            CheckEntryMethod(e.method);
        } catch (const EntryDataError& f) {
            throw EntryFailure(f.what());
        }
        switch (e.encryption) {
        case ZIP_EM_NONE:
            payload_ = e.compSize;
            break;
        case ZIP_EM_TRAD_PKWARE:
            OpenTraditional(password, askPassword, shownName);
            break;
        case ZIP_EM_AES_128:
        case ZIP_EM_AES_192:
        case ZIP_EM_AES_256:
            OpenAes(password, askPassword, shownName);
            break;
        default:
            throw EntryFailure("Метод шифрования " + std::to_string(e.encryption) + " не поддерживается");
        }
    }
    EntryExtraction(const EntryExtraction&) = delete;
    EntryExtraction& operator=(const EntryExtraction&) = delete;

    bool Skipped() const { return skipped_; }
    bool Corrupted() const { return corrupted_; }

    // Whether the whole entry, stored bytes and data, fits in `limit` bytes.
    bool FitsIn(uint64_t limit) const { return FitsInMemory(Format(), payload_, limit); }

    // The whole entry in memory: its data, in `stored` (a stored entry) or in
    // `data`. An AES entry is authenticated before anything is inflated.
    std::span<const uint8_t> Whole(EntryBuffer& stored, EntryBuffer& data, WholeEntryDecoder& decoder) {
        const size_t n = static_cast<size_t>(payload_);
        uint8_t* in = stored.Prepare(std::max<size_t>(n, 1));
        reader_.ReadExact(in, n);
        Decrypt(in, n);
        Authenticate();
        try {
            const DecodedEntry d = decoder.Decode({in, n}, Format(), data);
            corrupted_ = !d.crcMatches;
            return d.data;
        } catch (const EntryDataError& f) {
            throw EntryFailure(f.what());
        }
    }

    // Streams the data; `block` is called with each piece of output and the
    // bytes done so far.
    template <typename Block> void Stream(std::vector<uint8_t>& in, Block&& block) {
        uint64_t done = 0;
        try {
            StreamEntryDecoder decoder(Format(), [&](const uint8_t* data, size_t n) {
                done += n;
                block(data, n, done);
            });
            in.resize(kBlock);
            for (uint64_t left = payload_; left > 0;) {
                const size_t n = left < kBlock ? static_cast<size_t>(left) : kBlock;
                reader_.ReadExact(in.data(), n);
                left -= n;
                Decrypt(in.data(), n);
                decoder.Feed(in.data(), n);
            }
            Authenticate();
            corrupted_ = !decoder.Finish();
        } catch (const EntryDataError& f) {
            throw EntryFailure(f.what());
        }
    }

private:
    EntryFormat Format() const {
        // AE-2 leaves the CRC field zero; its data is covered by the HMAC.
        return {e_.method, e_.size, e_.crc, !(aes_ && e_.crc == 0)};
    }

    void OpenTraditional(std::string& password,
                         const std::function<std::optional<std::string>(const std::string&)>& askPassword,
                         const std::string& shownName) {
        if (e_.compSize < zipcrypto::TraditionalCipher::kHeaderSize)
            throw EntryFailure("Данные файла в архиве обрезаны");
        uint8_t header[zipcrypto::TraditionalCipher::kHeaderSize];
        reader_.ReadExact(header, sizeof header);
        payload_ = e_.compSize - sizeof header;
        TryPasswords(password, askPassword, shownName, [&](const std::string& candidate) {
            auto cipher = std::make_unique<zipcrypto::TraditionalCipher>(candidate);
            uint8_t h[sizeof header];
            std::memcpy(h, header, sizeof header);
            const uint8_t check = cipher->DecryptHeader(h);
            if (check != static_cast<uint8_t>(e_.crc >> 24) && check != DosTimeCheckByte(e_.dosTime))
                return false;
            trad_ = std::move(cipher);
            return true;
        });
    }

    void OpenAes(std::string& password,
                 const std::function<std::optional<std::string>(const std::string&)>& askPassword,
                 const std::string& shownName) {
        const int strength = e_.encryption - ZIP_EM_AES_128 + 1;
        const size_t saltSize = zipcrypto::AesCipher::SaltSize(strength);
        const size_t overhead =
            saltSize + zipcrypto::AesCipher::kVerifierSize + zipcrypto::AesCipher::kAuthCodeSize;
        if (e_.compSize < overhead)
            throw EntryFailure("Данные файла в архиве обрезаны");
        uint8_t head[16 + zipcrypto::AesCipher::kVerifierSize];
        reader_.ReadExact(head, saltSize + zipcrypto::AesCipher::kVerifierSize);
        payload_ = e_.compSize - overhead;
        TryPasswords(password, askPassword, shownName, [&](const std::string& candidate) {
            auto cipher = std::make_unique<zipcrypto::AesCipher>();
            if (!cipher->Init(candidate, strength, head, head + saltSize))
                return false;
            aes_ = std::move(cipher);
            return true;
        });
    }

    // The archive password first, then what the user enters until one opens
    // the entry (it becomes the password for the entries after it) or the
    // prompt is cancelled (the entry is skipped).
    template <typename Try>
    void TryPasswords(std::string& password,
                      const std::function<std::optional<std::string>(const std::string&)>& askPassword,
                      const std::string& shownName, Try&& tryOne) {
        std::string candidate = password;
        WipeOnExit wipeCandidate(candidate);
        while (!tryOne(candidate)) {
            auto again = askPassword(shownName);
            if (!again) {
                skipped_ = true;
                return;
            }
            SecureWipe(candidate);
            candidate = *again;
            SecureWipe(*again);
        }
        if (candidate != password) {
            SecureWipe(password);
            password = candidate;
        }
    }

    void Decrypt(uint8_t* data, size_t n) {
        if (trad_)
            trad_->Decrypt(data, n);
        else if (aes_)
            aes_->Decrypt(data, n);
    }

    void Authenticate() {
        if (!aes_)
            return;
        uint8_t code[zipcrypto::AesCipher::kAuthCodeSize];
        reader_.ReadExact(code, sizeof code);
        if (!aes_->Authenticate(code))
            throw EntryFailure("Ошибка проверки подлинности (HMAC): данные файла повреждены или изменены");
    }

    const Entry& e_;
    RawReader reader_;
    uint64_t payload_ = 0;
    std::unique_ptr<zipcrypto::TraditionalCipher> trad_;
    std::unique_ptr<zipcrypto::AesCipher> aes_;
    bool skipped_ = false;
    bool corrupted_ = false;
};

// What one entry's writing needs besides the entry.
struct WriteContext {
    const PositionalFile& archive;
    const std::string& baseDir;
    std::string& password;    // the archive password; one entered at a prompt replaces it
    std::mutex& passwordLock; // the workers read it while a prompt may change it
    std::mutex& folderLock;   // folders are made by one thread at a time, each told to the recorder once
    ChangeRecorder* recorder;
    BackgroundRemover* remover;
    bool extractCorrupted;
    bool flush;
    uint64_t memoryBudget; // an entry held whole in memory must fit
    Permissions permissions{};
    std::function<std::optional<std::string>(const std::string&)> askPassword{};
    // The calling thread's, for the entries done in their turn.
    std::vector<uint8_t> streamBuffer{};
    EntryBuffer stored{}, data{};
    WholeEntryDecoder decoder{};
};

// The folder `levels` below the base, made where missing; folders are made
// by one thread at a time.
std::shared_ptr<FolderBeneath> OpenFolder(WriteContext& ctx, const std::vector<std::string>& levels) {
    std::lock_guard hold(ctx.folderLock);
    return std::make_shared<FolderBeneath>(ctx.baseDir, levels, true, ctx.recorder);
}

std::string CurrentPassword(WriteContext& ctx) {
    std::lock_guard hold(ctx.passwordLock);
    return ctx.password;
}

std::optional<FileTime> TimeOf(const Entry& e) {
    return e.exactTime ? e.exactTime : std::optional<FileTime>(FileTime{e.dosTime, 0});
}

// What became of one entry.
struct EntryOutcome {
    enum class Kind { Written, Folder, Skipped, Refused, Failed };
    Kind kind;
    std::string error; // Refused, Failed: why
};

// Writes one entry: its folders, then its data through a staged file, the
// way below the base never passing through a link. The data is held whole
// when it fits the memory budget, else streamed block by block. Progress
// comes to `onBlock` with the bytes written so far; an exception from it (a
// cancel) leaves the old file in place and goes on to the caller. The
// failures of the entry itself come back as its outcome, for the caller to
// put to the user.
EntryOutcome ExtractOne(const Entry& e, const std::string& name, WriteContext& ctx,
                        const std::function<void(uint64_t done)>& onBlock) {
    if (auto why = UnwritableName(name))
        return {EntryOutcome::Kind::Refused, *why};
    const std::vector<std::string> parts = *ComponentsBelow(name);
    std::optional<StagedFile> out;
    try {
        if (e.isDir) {
            OpenFolder(ctx, parts);
            return {EntryOutcome::Kind::Folder, {}};
        }
        const auto folder = OpenFolder(ctx, {parts.begin(), parts.end() - 1});
        std::string password = CurrentPassword(ctx);
        WipeOnExit wipePassword(password);
        EntryExtraction x(ctx.archive, e, password, ctx.askPassword, name);
        {
            std::lock_guard hold(ctx.passwordLock);
            if (ctx.password != password) {
                SecureWipe(ctx.password);
                ctx.password = password;
            }
        }
        if (x.Skipped())
            return {EntryOutcome::Kind::Skipped, {}};
        out.emplace(*folder, parts.back(), ctx.recorder);
        if (x.FitsIn(ctx.memoryBudget)) {
            const auto bytes = x.Whole(ctx.stored, ctx.data, ctx.decoder);
            for (size_t at = 0; at < bytes.size();) {
                const size_t n = std::min(kBlock, bytes.size() - at);
                out->Write(bytes.data() + at, n);
                at += n;
                onBlock(at);
            }
        } else {
            x.Stream(ctx.streamBuffer, [&](const uint8_t* data, size_t n, uint64_t done) {
                out->Write(data, n);
                onBlock(done);
            });
        }
        if (x.Corrupted() && !ctx.extractCorrupted)
            throw EntryFailure(kCrcMismatchText);
        out->Commit(TimeOf(e), ctx.flush, ctx.permissions.Of(e), ctx.remover);
        return {EntryOutcome::Kind::Written, {}};
    } catch (const LinkOnTheWay& f) {
        return {EntryOutcome::Kind::Refused, f.what()};
    } catch (const std::exception& f) {
        if (!dynamic_cast<const EntryFailure*>(&f) && !dynamic_cast<const FileWriteError*>(&f))
            throw;
        std::string error = f.what();
        if (out && !out->Rollback())
            error += "; " + out->RollbackError();
        return {EntryOutcome::Kind::Failed, error};
    }
}

// What a worker made of an entry before its turn.
struct Prepared {
    // Here: nothing, the entry is done in its turn on the calling thread (it
    // is over the budget, needs the user, or failed: its turn meets the
    // failure again and puts it to the user).
    enum class Kind { Here, Folder, Written };
    Kind kind = Kind::Here;
    std::shared_ptr<FolderBeneath> folder; // Written: the way to the file, held
    std::unique_ptr<StagedFile> file;      // Written: complete but for its commit
    uint64_t size = 0;                     // Written: data bytes

    // Takes back what was readied: the new file goes (the old one returns),
    // then the hold on its folder.
    void Drop() {
        file.reset();
        folder.reset();
        kind = Kind::Here;
        size = 0;
    }
};

// What a worker keeps from one entry to the next: its buffers and
// decompressor (a buffer that grew past kKeptBuffer for a large entry is
// given back after it), and the folder of its last file, held open: the
// entries of a folder follow each other in an archive, and the way to their
// folder is then walked once, not once per file.
struct WorkerState {
    static constexpr size_t kKeptBuffer = size_t{4} << 20;
    EntryBuffer stored, data;
    WholeEntryDecoder decoder;
    std::vector<std::string> levels;
    std::shared_ptr<FolderBeneath> folder; // of `levels`

    std::shared_ptr<FolderBeneath> FolderOf(const std::vector<std::string>& wanted, WriteContext& ctx) {
        if (!folder || levels != wanted) {
            folder.reset();
            folder = OpenFolder(ctx, wanted);
            levels = wanted;
        }
        return folder;
    }

    void Trim() {
        for (EntryBuffer* b : {&stored, &data})
            if (b->Capacity() > kKeptBuffer)
                b->Release();
    }
};

// An entry readied on a worker: its folders, its data read, decrypted,
// inflated and checked in memory, its new file written in place of the old
// one; not committed. Anything else is left to the entry's turn.
void PrepareOne(const Entry& e, const std::string& name, WriteContext& ctx, WorkerState& worker,
                Prepared& p) noexcept {
    try {
        if (UnwritableName(name))
            return;
        const std::vector<std::string> parts = *ComponentsBelow(name);
        if (e.isDir) {
            OpenFolder(ctx, parts);
            p.kind = Prepared::Kind::Folder;
            return;
        }
        const std::vector<std::string> levels(parts.begin(), parts.end() - 1);
        std::shared_ptr<FolderBeneath> folder = worker.FolderOf(levels, ctx);
        std::string password = CurrentPassword(ctx);
        WipeOnExit wipePassword(password);
        bool needsUser = false;
        const std::function<std::optional<std::string>(const std::string&)> noPrompt =
            [&](const std::string&) -> std::optional<std::string> {
            needsUser = true;
            return std::nullopt;
        };
        EntryExtraction x(ctx.archive, e, password, noPrompt, name);
        if (needsUser)
            return;
        struct TrimOnExit {
            WorkerState& w;
            ~TrimOnExit() { w.Trim(); }
        } trim{worker};
        const auto bytes = x.Whole(worker.stored, worker.data, worker.decoder);
        if (x.Corrupted() && !ctx.extractCorrupted)
            return;
        auto file = std::make_unique<StagedFile>(*folder, parts.back(), ctx.recorder);
        file->Write(bytes.data(), bytes.size());
        p.size = bytes.size();
        p.folder = std::move(folder);
        p.file = std::move(file);
        p.kind = Prepared::Kind::Written;
    } catch (...) {
        // The entry's turn does it again and meets the failure there.
        p.Drop();
    }
}

// The paths under `base` of an entry's levels, the outermost first: its
// folders, then its own name unless `foldersOnly`.
std::vector<std::string> LevelPaths(const std::string& base, const std::string& name, bool foldersOnly) {
    std::vector<std::string> out;
    const auto parts = ComponentsBelow(name);
    if (!parts)
        return out;
    const size_t n = foldersOnly && !parts->empty() ? parts->size() - 1 : parts->size();
    std::string path = IncludeTrailingPathDelimiter(base);
    for (size_t k = 0; k < n; ++k) {
        path += (k ? std::string(1, kPathDelim) : std::string()) + (*parts)[k];
        out.push_back(path);
    }
    return out;
}

// Whether the entries may be unpacked side by side: no two of them write the
// same file, and no file stands where an entry needs a folder (one after the
// other, the later of two such entries meets what the earlier one left).
// Letter case is ignored, as Windows does.
bool Independent(const std::vector<const Entry*>& selected) {
    std::unordered_set<std::string> files, folders;
    for (const Entry* e : selected) {
        const auto parts = ComponentsBelow(e->name);
        if (!parts || parts->empty())
            continue;
        std::string key;
        for (size_t i = 0; i < parts->size(); ++i) {
            key += (i ? "/" : "") + FoldCase((*parts)[i]);
            if (i + 1 < parts->size() || e->isDir)
                folders.insert(key);
            else if (!files.insert(key).second)
                return false;
        }
    }
    for (const std::string& f : files)
        if (folders.count(f))
            return false;
    return true;
}

} // namespace

ExtractResult Archiver::ExtractFiles(const std::string& mask, uint32_t attrFilter,
                                     const std::string& excludeMask) {
    if (!impl_->za)
        throw ArchiveError("Архив не открыт");
    ExtractResult result;

    const std::vector<const Entry*> selected = Select(impl_->entries, mask, attrFilter, excludeMask);
    result.selected = selected.size();

    bool cancel = false;
    auto overall = [&](double progress, ProgressPhase phase) {
        if (OnOverallProgress) {
            OnOverallProgress(progress, ProcessOperation::poExtract, phase, cancel);
            if (cancel)
                throw Cancelled{};
        }
    };
    auto fileProgress = [&](const std::string& name, double progress, ProgressPhase phase) {
        if (OnFileProgress) {
            OnFileProgress(name, progress, ProcessOperation::poExtract, phase, cancel);
            if (cancel)
                throw Cancelled{};
        }
    };
    auto askFailure = [&](const std::string& name, const std::string& error) {
        if (OnProcessFileFailure)
            return OnProcessFileFailure(name, error);
        return dialogs_ ? dialogs_->AskFailure(name, error) : FailureAction::Abort;
    };

    const double total = static_cast<double>(selected.size());
    size_t finished = 0;
    // Old files go on a worker thread; it is drained before this returns.
    BackgroundRemover remover;
    std::mutex passwordLock, folderLock;
    WriteContext ctx{*impl_->data, BaseDir,     Password, passwordLock,
                     folderLock,   recorder_,   &remover, ExtractCorruptedFiles,
                     FlushBuffers, MemoryBudget};
    ctx.askPassword = [this](const std::string& name) { return AskPassword(name); };

    // An entry's turn on the calling thread, in archive order: its events, its
    // failures put to the user, its file completed. False ends the run.
    auto turn = [&](const Entry& e, Prepared* p) {
        std::string shown = WithPlatformDelimiters(e.name);
        uint32_t attr = e.attr;
        fileProgress(shown, 0.0, ProgressPhase::ppStart);
        if (OnExtractFile)
            OnExtractFile(shown, attr, e.comment);
        // Renamed by the handler: what was readied is not its file.
        if (p && shown != WithPlatformDelimiters(e.name)) {
            p->Drop();
            p = nullptr;
        }

        const double size = static_cast<double>(e.size);
        const auto onBlock = [&](uint64_t done) {
            const double fraction = size > 0 ? static_cast<double>(done) / size : 1.0;
            fileProgress(shown, fraction * 100.0, ProgressPhase::ppProcess);
            overall((static_cast<double>(finished) + fraction) / total * 100.0, ProgressPhase::ppProcess);
        };
        // What the worker readied: its progress as the data would have come,
        // then its file completed.
        auto complete = [&](Prepared& ready) -> EntryOutcome {
            if (ready.kind == Prepared::Kind::Folder)
                return {EntryOutcome::Kind::Folder, {}};
            for (uint64_t done = 0; done < ready.size;) {
                done = std::min<uint64_t>(ready.size, done + kBlock);
                onBlock(done);
            }
            // The file goes before the folder it lies in.
            const auto folder = std::move(ready.folder);
            const auto file = std::move(ready.file);
            try {
                file->Commit(TimeOf(e), FlushBuffers, ctx.permissions.Of(e), &remover);
                return {EntryOutcome::Kind::Written, {}};
            } catch (const FileWriteError& f) {
                std::string error = f.what();
                if (!file->Rollback())
                    error += "; " + file->RollbackError();
                return {EntryOutcome::Kind::Failed, error};
            }
        };
        for (bool again = true, first = true; again; first = false) {
            again = false;
            const EntryOutcome outcome = first && p && p->kind != Prepared::Kind::Here
                                             ? complete(*p)
                                             : ExtractOne(e, shown, ctx, onBlock);
            switch (outcome.kind) {
            case EntryOutcome::Kind::Written:
                ++result.written;
                break;
            case EntryOutcome::Kind::Folder:
                ++result.folders;
                break;
            case EntryOutcome::Kind::Skipped:
                ++result.skipped;
                break;
            case EntryOutcome::Kind::Refused:
                // Nothing the user could answer would make it writable.
                ++result.refused;
                result.refusals.push_back(shown + ": " + outcome.error);
                if (OnEntryRefused)
                    OnEntryRefused(shown, outcome.error);
                break;
            case EntryOutcome::Kind::Failed:
                switch (askFailure(shown, outcome.error)) {
                case FailureAction::Retry:
                    again = true;
                    break;
                case FailureAction::Abort:
                    result.aborted = true;
                    [[fallthrough]];
                case FailureAction::Ignore:
                    ++result.failed;
                    break;
                }
                break;
            }
        }
        if (result.aborted)
            return false;
        ++finished;
        fileProgress(shown, 100.0, ProgressPhase::ppEnd);
        return true;
    };

    // Entries are readied on worker threads, as many as the cores (or
    // Workers), within the memory budget, and completed in their turn; a pause
    // of the test hook needs the whole update on one thread.
    const unsigned workers = FaultPauseArmed() ? 1u : Workers ? Workers : UsableCores();
    const bool parallel = workers > 1 && MemoryBudget > 0 && Independent(selected);
    OrderedPool pool({parallel ? workers : 1u, MemoryBudget});
    std::vector<Prepared> prepared(parallel ? selected.size() : 0);
    std::vector<WorkerState> workerStates(parallel ? pool.Workers() + 1 : 0);
    std::vector<char> here(selected.size(), 1); // done in its turn, not by a worker
    // The folders missing before the run, which a run that ends early takes back.
    std::unordered_set<std::string> missing, looked;
    if (parallel) {
        for (size_t i = 0; i < selected.size(); ++i) {
            const Entry& e = *selected[i];
            here[i] = !e.isDir && !FitsInMemory({e.method, e.size, e.crc}, e.compSize, MemoryBudget);
            if (UnwritableName(e.name))
                continue;
            for (const std::string& path : LevelPaths(BaseDir, e.name, !e.isDir))
                if (looked.insert(path).second && !DirectoryExists(path))
                    missing.insert(path);
        }
    }
    size_t delivered = 0;
    PoolJobs jobs;
    jobs.count = selected.size();
    jobs.cost = [&](size_t i) -> uint64_t {
        const Entry& e = *selected[i];
        if (!parallel || e.isDir)
            return 0;
        return here[i] ? UINT64_MAX : e.compSize + e.size;
    };
    jobs.run = [&](size_t i) {
        if (parallel && !here[i])
            PrepareOne(*selected[i], WithPlatformDelimiters(selected[i]->name), ctx,
                       workerStates[PoolWorker()], prepared[i]);
    };
    jobs.deliver = [&](size_t i) {
        if (stopRequested_) {
            result.stopped = true;
            return false;
        }
        // From its turn on, what the entry did is the run's, as it would be
        // one entry after the other, even if an error ends the run in it.
        delivered = i + 1;
        return turn(*selected[i], parallel ? &prepared[i] : nullptr);
    };
    jobs.idle = [&] {
        if (stopRequested_)
            pool.Stop();
    };

    // What the workers did past the end of a run that ended early is taken
    // back: their files (the old ones return), then the folders that were
    // missing before the run and that no entry up to its end needed.
    auto takeBack = [&] {
        // The workers' folders first: a folder held open cannot be removed on Windows.
        workerStates.clear();
        if (prepared.empty())
            return;
        std::unordered_set<std::string> needed;
        for (size_t i = 0; i < delivered; ++i)
            for (std::string& path : LevelPaths(BaseDir, selected[i]->name, false))
                needed.insert(std::move(path));
        std::vector<std::string> made;
        for (size_t i = prepared.size(); i-- > delivered;) {
            prepared[i].Drop();
            for (std::string& path : LevelPaths(BaseDir, selected[i]->name, false))
                if (missing.count(path) && !needed.count(path))
                    made.push_back(std::move(path));
        }
        // Deepest first; only an empty folder goes.
        std::sort(made.begin(), made.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& folder : made) {
            std::error_code ec;
            const auto st = std::filesystem::symlink_status(ToFsPath(folder), ec);
            if (!ec && std::filesystem::is_directory(st))
                std::filesystem::remove(ToFsPath(folder), ec);
        }
    };

    try {
        if (recorder_)
            recorder_->Expect(Foresee(selected, BaseDir));
        overall(0.0, ProgressPhase::ppStart);
        const PoolRun r = pool.Run(jobs);
        if (r.stopped && !result.aborted)
            result.stopped = true;
        if (!result.aborted && !result.stopped)
            overall(100.0, ProgressPhase::ppEnd);
    } catch (const Cancelled&) {
        result.aborted = true;
    } catch (...) {
        takeBack();
        stopRequested_ = false;
        throw;
    }
    takeBack();
    stopRequested_ = false;
    result.notRemoved = remover.Drain();
    return result;
}

std::optional<std::string> Archiver::AskPassword(const std::string& fileName) {
    if (OnPassword)
        return OnPassword(fileName);
    return dialogs_ ? dialogs_->AskPassword(fileName) : std::nullopt;
}

ArchiveContents Archiver::Contents(const std::string& mask, uint32_t attrFilter,
                                   const std::string& excludeMask) const {
    ArchiveContents c;
    for (const Entry* e : Select(impl_->entries, mask, attrFilter, excludeMask)) {
        c.nameBytes += e->name.size();
        if (e->isDir) {
            ++c.folders;
            continue;
        }
        ++c.files;
        c.bytes += e->size;
        c.diskBytes += (e->size + 4095) / 4096 * 4096;
    }
    return c;
}

bool Archiver::VerifyPassword(const std::string& mask, uint32_t attrFilter, const std::string& excludeMask) {
    if (!impl_->za)
        throw ArchiveError("Архив не открыт");
    std::function<std::optional<std::string>(const std::string&)> askPassword =
        [this](const std::string& name) { return AskPassword(name); };
    for (const Entry* e : Select(impl_->entries, mask, attrFilter, excludeMask)) {
        if (e->isDir || e->encryption == ZIP_EM_NONE || UnwritableName(e->name))
            continue;
        try {
            EntryExtraction x(*impl_->data, *e, Password, askPassword, WithPlatformDelimiters(e->name));
            return !x.Skipped();
        } catch (const EntryFailure&) {
            // Not an entry a password can be tried on (damaged, another method): the next one.
        }
    }
    return true;
}

} // namespace platform
