#include "platform/archiver.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include "platform/entry_decoder.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "platform/secure_wipe.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/zip_crypto.h"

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
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t encryption = 0;
    time_t dosTime = 0; // the DOS date and time as local time
    std::optional<FileTime> exactTime;
    uint8_t host = 0;
    uint32_t external = 0;
    uint32_t attr = 0; // MS-DOS attribute bits
};

bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32);
}

std::string LibzipError(zip_error_t* e) {
    return zip_error_strerror(e);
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
// Unix system, else read-write for everyone the umask allows; the read-only
// attribute takes the write bits away. Set-id and sticky bits are never
// taken from an archive.
unsigned ModeOf(const Entry& e, unsigned umaskBits) {
    unsigned mode = 0;
    const unsigned unixMode = e.external >> 16;
    // A link or device entry is written as a plain file: its mode says nothing
    // about the file that is written.
    if (e.host == kHostUnix && S_ISREG(unixMode) && (unixMode & 0777) != 0)
        mode = unixMode & 0777;
    else
        mode = 0666u & ~umaskBits;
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
    unsigned umaskBits = CurrentUmask();
    unsigned Of(const Entry& e) const {
        return ModeOf(e, umaskBits);
    }
    static unsigned CurrentUmask() {
        const mode_t bits = ::umask(0);
        ::umask(bits);
        return static_cast<unsigned>(bits);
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

// Reads an entry's stored bytes, never past their end: libzip would check the
// CRC of the raw bytes there. The archive is one libzip handle for every
// thread: each call on it holds `lock`.
class RawReader {
public:
    RawReader(zip_t* za, std::mutex& lock, const Entry& e) : lock_(lock), remaining_(e.compSize) {
        std::lock_guard hold(lock_);
        f_ = zip_fopen_index(za, e.index, ZIP_FL_ENCRYPTED | ZIP_FL_COMPRESSED);
        if (!f_)
            throw EntryFailure(std::string("Не удалось прочитать файл в архиве: ") + zip_strerror(za));
    }
    ~RawReader() {
        if (f_) {
            std::lock_guard hold(lock_);
            zip_fclose(f_);
        }
    }
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;

    uint64_t Remaining() const { return remaining_; }

    // Exactly n bytes (n <= Remaining()).
    void ReadExact(uint8_t* buf, size_t n) {
        if (n > remaining_)
            throw EntryFailure("Данные файла в архиве обрезаны");
        std::lock_guard hold(lock_);
        size_t got = 0;
        while (got < n) {
            const zip_int64_t r = zip_fread(f_, buf + got, n - got);
            if (r < 0)
                throw EntryFailure(std::string("Не удалось прочитать файл в архиве: ") +
                                   zip_file_strerror(f_));
            if (r == 0)
                throw EntryFailure("Данные файла в архиве обрезаны");
            got += static_cast<size_t>(r);
        }
        remaining_ -= n;
    }

private:
    std::mutex& lock_;
    zip_file_t* f_ = nullptr;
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

// Makes the missing folders of `folder` (which lies under `base`) one level at
// a time, each told to `recorder` first and added to `made` when given. A
// missing `base` is made as a whole: it is where the unpacking goes, not part
// of what it changes.
void MakeFolders(const std::string& base, const std::string& folder, ChangeRecorder* recorder,
                 std::vector<std::string>* made = nullptr) {
    const std::string b = IncludeTrailingPathDelimiter(base);
    if (!b.empty() && !DirectoryExists(b)) {
        std::error_code ec;
        std::filesystem::create_directories(ToFsPath(b), ec);
        if (ec)
            throw EntryFailure("Не удалось создать папку " + b + ": " + ec.message());
    }
    size_t pos = b.size();
    while (pos < folder.size()) {
        const size_t next = folder.find(kPathDelim, pos);
        const std::string level = folder.substr(0, next);
        if (!DirectoryExists(level)) {
            if (recorder)
                recorder->BeforeCreateFolder(level);
            std::error_code ec;
            std::filesystem::create_directory(ToFsPath(level), ec);
            if (ec || !DirectoryExists(level))
                throw EntryFailure("Не удалось создать папку " + level + ": " +
                                   (ec ? ec.message() : std::string("на её месте файл")));
            if (made)
                made->push_back(level);
            FaultPoint();
        }
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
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
        if (!dest)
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
    std::mutex zipLock; // every call on za, from whichever thread
    std::vector<Entry> entries;

    ~Impl() { Close(); }
    void Close() {
        if (za) {
            zip_discard(za);
            za = nullptr;
        }
        entries.clear();
    }
};

Archiver::Archiver() : impl_(std::make_unique<Impl>()) {}
Archiver::~Archiver() = default;

bool Archiver::Active() const {
    return impl_->za != nullptr;
}
size_t Archiver::EntryCount() const {
    return impl_->entries.size();
}

void Archiver::CloseArchive() {
    impl_->Close();
}

void Archiver::OpenArchive() {
    CloseArchive();
    if (!FileExists(FileName))
        throw ArchiveError("Файл архива не найден: " + FileName);
    zip_error_t err;
    zip_error_init(&err);
#ifdef _WIN32
    // The wide API, so that any name and any length of path opens.
    zip_source_t* src = zip_source_win32w_create(WinPath(FileName).c_str(), 0, -1, &err);
#else
    zip_source_t* src = zip_source_file_create(FileName.c_str(), 0, -1, &err);
#endif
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
    std::vector<Entry> entries;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    entries.reserve(static_cast<size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, idx, 0, &st) != 0)
            throw ArchiveError(zip_strerror(za));
        Entry e;
        e.index = idx;
        const char* raw = zip_get_name(za, idx, ZIP_FL_ENC_RAW);
        const char* strict = zip_get_name(za, idx, ZIP_FL_ENC_STRICT);
        std::string rawName = raw ? raw : "";
        // libzip leaves a name alone under the strict rule only when the
        // entry declares UTF-8; otherwise it is text in the OEM code page.
        if (IsAscii(rawName) || (strict && rawName == strict))
            e.name = rawName;
        else
            e.name = DecodeCodePage(rawName, OemCodePage);
        zip_uint32_t clen = 0;
        if (const char* c = zip_file_get_comment(za, idx, &clen, ZIP_FL_ENC_RAW))
            e.comment.assign(c, clen);
        e.size = st.size;
        e.compSize = st.comp_size;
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
        const bool slashEnd = !rawName.empty() && (rawName.back() == '/' || rawName.back() == '\\');
        e.isDir = slashEnd || (e.attr & attr::kDirectory);
        if (e.isDir)
            e.attr |= attr::kDirectory;
        entries.push_back(std::move(e));
    }
    impl_->za = guard.release();
    impl_->entries = std::move(entries);
}

namespace {

// One pass over an entry's data: the stored bytes read and decrypted, then
// inflated and checked, held whole in memory or streamed block by block.
class EntryExtraction {
public:
    EntryExtraction(zip_t* za, std::mutex& lock, const Entry& e, std::string& password,
                    const std::function<std::optional<std::string>(const std::string&)>& askPassword,
                    const std::string& shownName)
        : e_(e), reader_(za, lock, e) {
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
        while (!tryOne(candidate)) {
            auto again = askPassword(shownName);
            if (!again) {
                skipped_ = true;
                return;
            }
            candidate = *again;
        }
        password = candidate;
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

} // namespace

namespace {

// What a worker made of an entry before its turn.
struct Prepared {
    enum class Kind { Here, Folder, Written, Failed };
    Kind kind = Kind::Here;           // Here: the entry is done in its turn, on the calling thread
    std::unique_ptr<StagedFile> file; // Written: complete but for its commit
    uint64_t shownBytes = 0;          // data bytes whose progress its turn shows
    std::string failure;              // Failed: what is put to the user
    std::vector<std::string> folders; // the folders it made
};

// Whether the entries may be unpacked side by side: no two of them write the
// same file, and no file stands where an entry needs a folder (one after the
// other, the later of two such entries meets what the earlier one left).
// Letter case is ignored, as Windows does.
bool Independent(const std::vector<const Entry*>& selected, const std::string& base) {
    const size_t from = IncludeTrailingPathDelimiter(base).size();
    std::unordered_set<std::string> files, folders;
    for (const Entry* e : selected) {
        const auto dest = SafeDestination(base, WithPlatformDelimiters(e->name));
        if (!dest)
            continue;
        std::string key = FoldCase(*dest);
        while (key.size() > from && key.back() == kPathDelim)
            key.pop_back();
        if (e->isDir)
            folders.insert(key);
        else if (!files.insert(key).second)
            return false;
        for (size_t p = key.find(kPathDelim, from); p != std::string::npos; p = key.find(kPathDelim, p + 1))
            folders.insert(key.substr(0, p));
    }
    for (const std::string& f : files)
        if (folders.count(f))
            return false;
    return true;
}

std::optional<FileTime> TimeOf(const Entry& e) {
    return e.exactTime ? e.exactTime : std::optional<FileTime>(FileTime{e.dosTime, 0});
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
    std::function<std::optional<std::string>(const std::string&)> askPassword =
        [this](const std::string& name) { return AskPassword(name); };
    // Password is read by the workers and changed by the prompts.
    std::mutex passwordLock;
    auto currentPassword = [&] {
        std::lock_guard hold(passwordLock);
        return Password;
    };

    const double total = static_cast<double>(selected.size());
    size_t finished = 0;
    const Permissions permissions;
    const uint64_t budget = MemoryBudget;
    // Old files go on a worker thread; it is drained before this returns.
    BackgroundRemover remover;

    auto progress = [&](const std::string& shown, const Entry& e, uint64_t done) {
        const double size = static_cast<double>(e.size);
        const double fraction = size > 0 ? static_cast<double>(done) / size : 1.0;
        fileProgress(shown, fraction * 100.0, ProgressPhase::ppProcess);
        overall((static_cast<double>(finished) + fraction) / total * 100.0, ProgressPhase::ppProcess);
    };

    // An entry on the calling thread, its events as its data comes: held whole
    // when it fits the budget, else streamed.
    std::vector<uint8_t> streamBuffer;
    EntryBuffer storedBuffer, dataBuffer;
    WholeEntryDecoder decoder;
    auto extractHere = [&](const Entry& e, const std::string& shown) {
        const auto dest = SafeDestination(BaseDir, shown);
        if (!dest)
            throw EntryFailure("Путь файла в архиве ведёт за пределы папки назначения: " + e.name);
        if (e.isDir) {
            MakeFolders(BaseDir, *dest, recorder_);
            ++result.folders;
            return;
        }
        const auto lastDelim = dest->find_last_of(kPathDelim);
        if (lastDelim != std::string::npos)
            MakeFolders(BaseDir, dest->substr(0, lastDelim), recorder_);
        std::string password = currentPassword();
        EntryExtraction x(impl_->za, impl_->zipLock, e, password, askPassword, shown);
        {
            std::lock_guard hold(passwordLock);
            Password = password;
        }
        SecureWipe(password);
        if (x.Skipped()) {
            ++result.skipped;
            return;
        }
        StagedFile out(*dest, recorder_);
        if (x.FitsIn(budget)) {
            const auto data = x.Whole(storedBuffer, dataBuffer, decoder);
            for (size_t at = 0; at < data.size();) {
                const size_t n = std::min(kBlock, data.size() - at);
                out.Write(data.data() + at, n);
                at += n;
                progress(shown, e, at);
            }
        } else {
            x.Stream(streamBuffer, [&](const uint8_t* data, size_t n, uint64_t done) {
                out.Write(data, n);
                progress(shown, e, done);
            });
        }
        if (x.Corrupted() && !ExtractCorruptedFiles)
            throw EntryFailure(kCrcMismatchText);
        out.Commit(TimeOf(e), FlushBuffers, permissions.Of(e), &remover);
        ++result.written;
    };

    // What a worker does before an entry's turn: all but the events, the
    // dialogs and the commit. An entry that needs the user (a password) is
    // left to its turn.
    std::mutex folderLock;
    auto prepare = [&](const Entry& e, Prepared& p) {
        const std::string shown = WithPlatformDelimiters(e.name);
        try {
            const auto dest = SafeDestination(BaseDir, shown);
            if (!dest)
                return;
            if (e.isDir) {
                std::lock_guard hold(folderLock);
                MakeFolders(BaseDir, *dest, recorder_, &p.folders);
                p.kind = Prepared::Kind::Folder;
                return;
            }
            const auto lastDelim = dest->find_last_of(kPathDelim);
            if (lastDelim != std::string::npos) {
                std::lock_guard hold(folderLock);
                MakeFolders(BaseDir, dest->substr(0, lastDelim), recorder_, &p.folders);
            }
            std::string password = currentPassword();
            bool needsUser = false;
            const std::function<std::optional<std::string>(const std::string&)> noPrompt =
                [&](const std::string&) -> std::optional<std::string> {
                needsUser = true;
                return std::nullopt;
            };
            EntryExtraction x(impl_->za, impl_->zipLock, e, password, noPrompt, shown);
            SecureWipe(password);
            if (needsUser)
                return;
            EntryBuffer stored, data;
            WholeEntryDecoder wholeDecoder;
            const auto bytes = x.Whole(stored, data, wholeDecoder);
            if (x.Corrupted() && !ExtractCorruptedFiles) {
                p.kind = Prepared::Kind::Failed;
                p.failure = kCrcMismatchText;
                p.shownBytes = bytes.size();
                return;
            }
            auto file = std::make_unique<StagedFile>(*dest, recorder_);
            file->Write(bytes.data(), bytes.size());
            p.file = std::move(file);
            p.shownBytes = bytes.size();
            p.kind = Prepared::Kind::Written;
        } catch (const EntryFailure& f) {
            p.kind = Prepared::Kind::Failed;
            p.failure = f.what();
        } catch (const FileWriteError& f) {
            p.kind = Prepared::Kind::Failed;
            p.failure = f.what();
        }
    };

    // An entry's turn on the calling thread, in archive order: its events, its
    // failure put to the user, its file completed.
    auto turn = [&](const Entry& e, Prepared* p) {
        std::string shown = WithPlatformDelimiters(e.name);
        uint32_t attr = e.attr;
        fileProgress(shown, 0.0, ProgressPhase::ppStart);
        if (OnExtractFile)
            OnExtractFile(shown, attr, e.comment);
        // Renamed by the handler: what was prepared is not its file.
        if (p && shown != WithPlatformDelimiters(e.name)) {
            p->file.reset();
            p = nullptr;
        }
        for (bool first = true;; first = false) {
            std::string failure;
            try {
                if (!first || !p || p->kind == Prepared::Kind::Here) {
                    extractHere(e, shown);
                } else if (p->kind == Prepared::Kind::Folder) {
                    ++result.folders;
                } else {
                    for (uint64_t done = 0; done < p->shownBytes;) {
                        done = std::min<uint64_t>(p->shownBytes, done + kBlock);
                        progress(shown, e, done);
                    }
                    if (p->kind == Prepared::Kind::Failed)
                        throw EntryFailure(p->failure);
                    std::unique_ptr<StagedFile> file = std::move(p->file);
                    file->Commit(TimeOf(e), FlushBuffers, permissions.Of(e), &remover);
                    ++result.written;
                }
                break;
            } catch (const EntryFailure& f) {
                failure = f.what();
            } catch (const FileWriteError& f) {
                failure = f.what();
            }
            const FailureAction a = askFailure(shown, failure);
            if (a == FailureAction::Retry)
                continue;
            ++result.failed;
            if (a == FailureAction::Abort)
                result.aborted = true;
            break;
        }
        if (result.aborted)
            return false;
        ++finished;
        fileProgress(shown, 100.0, ProgressPhase::ppEnd);
        return true;
    };

    const unsigned workers = FaultPauseArmed() ? 1u : Workers ? Workers : UsableCores();
    const bool parallel = workers > 1 && budget > 0 && Independent(selected, BaseDir);
    OrderedPool pool({parallel ? workers : 1u, budget});
    std::vector<Prepared> prepared(parallel ? selected.size() : 0);
    std::vector<char> here(selected.size(), 1); // done in its turn, not by a worker
    if (parallel)
        for (size_t i = 0; i < selected.size(); ++i) {
            const Entry& e = *selected[i];
            here[i] = !e.isDir && !FitsInMemory({e.method, e.size, e.crc}, e.compSize, budget);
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
            prepare(*selected[i], prepared[i]);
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
    // back: their files (the old ones return) and the folders only they needed.
    auto takeBack = [&] {
        if (prepared.empty())
            return;
        std::unordered_set<std::string> needed;
        for (size_t i = 0; i < delivered; ++i) {
            const auto dest = SafeDestination(BaseDir, WithPlatformDelimiters(selected[i]->name));
            if (!dest)
                continue;
            for (size_t p = dest->find(kPathDelim); p != std::string::npos; p = dest->find(kPathDelim, p + 1))
                needed.insert(dest->substr(0, p));
            needed.insert(*dest);
        }
        for (size_t i = prepared.size(); i-- > delivered;) {
            prepared[i].file.reset();
            for (auto f = prepared[i].folders.rbegin(); f != prepared[i].folders.rend(); ++f) {
                std::error_code ec;
                if (!needed.count(*f))
                    std::filesystem::remove(ToFsPath(*f), ec); // only when empty
            }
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
        if (e->isDir || e->encryption == ZIP_EM_NONE || !SafeDestination(BaseDir, e->name))
            continue;
        try {
            EntryExtraction x(impl_->za, impl_->zipLock, *e, Password, askPassword,
                              WithPlatformDelimiters(e->name));
            return !x.Skipped();
        } catch (const EntryFailure&) {
            // Not an entry a password can be tried on (damaged, another method): the next one.
        }
    }
    return true;
}

} // namespace platform
