#include "platform/install_transaction.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <system_error>
#include <thread>

#include "platform/archiver.h"
#include "platform/durable_file.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/paths.h"
#include "platform/staged_file.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// A default no stored value can equal: values are read up to their first NUL.
const std::string kAbsent("\0absent", 7);

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string LeafOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

fs::file_status StatusOf(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(ToFsPath(path), ec);
}

bool Exists(const std::string& path) {
    return fs::exists(StatusOf(path));
}

bool IsFolder(const std::string& path) {
    return fs::is_directory(StatusOf(path));
}

bool FolderIsEmpty(const std::string& path) {
    std::error_code ec;
    return fs::is_empty(ToFsPath(path), ec) && !ec;
}

std::string RandomToken() {
    std::random_device rd;
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", rd());
    return std::string(buf, 6);
}

// The place a recorded path names under the root; nullopt for a record that
// would lead outside it (a journal that was tampered with).
std::optional<std::string> Under(const std::string& root, const std::string& relative) {
    return SafeDestination(root, relative);
}

void Fail(std::vector<std::string>& failures, const std::string& what, const std::string& why) {
    failures.push_back(what + ": " + why);
}

// Removes a file the run wrote (nothing there will do); false, with the
// failure noted, when something stays.
bool RemoveWritten(const std::string& path, std::vector<std::string>& failures) {
    if (!Exists(path))
        return true;
    if (IsFolder(path)) {
        Fail(failures, path, "на месте файла папка");
        return false;
    }
    std::string error;
    if (!RemoveFileAnyAttributes(path, error)) {
        Fail(failures, path, error);
        return false;
    }
    return true;
}

// The foreseen changes that a Void record says never happen.
std::vector<bool> Voided(const std::vector<JournalRecord>& records) {
    std::vector<bool> voided(records.size(), false);
    std::map<std::string, std::vector<size_t>> foreseen; // by path, in order
    for (size_t i = 0; i < records.size(); ++i) {
        const JournalRecord& r = records[i];
        if (r.foreseen) {
            foreseen[r.path].push_back(i);
        } else if (r.kind == JournalRecord::Kind::Void) {
            auto& list = foreseen[r.path];
            for (size_t k = r.kept; k < list.size(); ++k)
                voided[list[k]] = true;
            list.resize(std::min(list.size(), r.kept));
        }
    }
    return voided;
}

// Runs work(0) ... work(n - 1) on a few threads. Freeing a file's blocks can
// keep the caller waiting on the device (far longer than writing the file
// took, on some disks), while several such waits go on side by side.
void InParallel(size_t n, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < n;)
            work(i);
    };
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < std::min<size_t>(8, n); ++k) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // the ones there are will do
        }
    }
    worker();
    for (auto& t : helpers)
        t.join();
}

// Undoes one recorded file change: a set-aside file back in its place, or a
// new file removed. It looks at what is there, so doing it again is harmless.
void UndoFile(const std::string& root, const JournalRecord& r, UndoReport& report) {
    const auto path = Under(root, r.path);
    if (!path) {
        Fail(report.failures, r.path, "запись журнала указывает за пределы каталога установки");
        return;
    }
    if (r.kind == JournalRecord::Kind::NewFile) {
        if (!Exists(*path) || !RemoveWritten(*path, report.failures))
            return;
        ++report.removedFiles;
        FaultPoint();
        return;
    }
    const auto aside = Under(root, r.aside);
    if (!aside) {
        Fail(report.failures, r.aside, "запись журнала указывает за пределы каталога установки");
        return;
    }
    if (!Exists(*aside))
        return; // never moved, or put back already
    if (!RemoveWritten(*path, report.failures))
        return;
    std::string error;
    if (!MoveFileDurably(*aside, *path, error)) {
        Fail(report.failures, *path, error);
        return;
    }
    ++report.restored;
    FaultPoint();
}

void UndoFolder(const std::string& root, const JournalRecord& r, UndoReport& report) {
    const auto path = Under(root, r.path);
    if (!path) {
        Fail(report.failures, r.path, "запись журнала указывает за пределы каталога установки");
        return;
    }
    if (!IsFolder(*path))
        return;
    if (!FolderIsEmpty(*path)) {
        report.keptFolders.push_back(*path);
        return;
    }
    if (!RemoveEmptyFolder(*path)) {
        Fail(report.failures, *path, "папку не удалось удалить");
        return;
    }
    ++report.removedFolders;
    FaultPoint();
}

// Undoes the file changes of `records`. The changes of one path are undone
// last first; different paths do not depend on each other and are undone side
// by side. Folders go last, newest first, once the files in them are gone.
void UndoFiles(const std::string& root, const std::vector<JournalRecord>& records, UndoReport& report) {
    const std::vector<bool> voided = Voided(records);
    std::map<std::string, std::vector<size_t>> byPath;
    std::vector<size_t> folders;
    for (size_t i = 0; i < records.size(); ++i) {
        if (voided[i])
            continue;
        switch (records[i].kind) {
        case JournalRecord::Kind::NewFile:
        case JournalRecord::Kind::SetAside:
            byPath[records[i].path].push_back(i);
            break;
        case JournalRecord::Kind::Folder:
            folders.push_back(i);
            break;
        case JournalRecord::Kind::Void:
        case JournalRecord::Kind::Commit:
        case JournalRecord::Kind::Undo:
            break;
        }
    }
    std::vector<const std::vector<size_t>*> paths;
    for (const auto& [path, indices] : byPath)
        paths.push_back(&indices);
    std::mutex m;
    InParallel(paths.size(), [&](size_t k) {
        UndoReport done;
        for (auto i = paths[k]->rbegin(); i != paths[k]->rend(); ++i)
            UndoFile(root, records[*i], done);
        std::lock_guard<std::mutex> lock(m);
        report.restored += done.restored;
        report.removedFiles += done.removedFiles;
        for (auto& f : done.failures)
            report.failures.push_back(std::move(f));
    });
    std::sort(report.failures.begin(), report.failures.end());
    for (auto i = folders.rbegin(); i != folders.rend(); ++i)
        UndoFolder(root, records[*i], report);
}

// Gives the values of a commit their earlier content back. A value that holds
// it still (the stamp never reached it) is left alone: it may be one the
// registry refuses to change.
void RestoreValues(RegistryKey& key, const std::vector<RegistryChange>& values, UndoReport& report) {
    for (const auto& v : values) {
        const std::string what = v.section + "\\" + v.name;
        if (v.before == RegistryChange::Before::Unreadable) {
            report.keptValues.push_back(what);
            continue;
        }
        const std::string earlier = v.before == RegistryChange::Before::Text ? v.previous : kAbsent;
        try {
            std::string now;
            try {
                now = key.ReadString(v.section, v.name, kAbsent);
            } catch (const RegistryError&) {
                now = v.value; // not text: certainly not what was there
            }
            if (now == earlier)
                continue;
            if (v.before == RegistryChange::Before::Text)
                key.WriteString(v.section, v.name, v.previous);
            else
                key.DeleteValue(v.section, v.name);
        } catch (const std::exception& e) {
            Fail(report.failures, "реестр " + what, e.what());
            continue;
        }
        FaultPoint();
    }
    try {
        key.Flush();
    } catch (const std::exception& e) {
        Fail(report.failures, "реестр", e.what());
    }
}

// Removes the old files a committed run set aside, a few at a time (see InParallel).
std::vector<std::string> RemoveSetAside(const std::string& root, const std::vector<JournalRecord>& records) {
    std::vector<std::string> failures;
    std::vector<std::string> asides;
    for (const auto& r : records) {
        if (r.kind != JournalRecord::Kind::SetAside)
            continue;
        const auto aside = Under(root, r.aside);
        if (!aside)
            Fail(failures, r.aside, "запись журнала указывает за пределы каталога установки");
        else if (Exists(*aside))
            asides.push_back(*aside);
    }
    std::mutex m;
    InParallel(asides.size(), [&](size_t i) {
        std::string error;
        if (RemoveFileAnyAttributes(asides[i], error)) {
            FaultPoint();
            return;
        }
        std::lock_guard<std::mutex> lock(m);
        Fail(failures, asides[i], error);
    });
    return failures;
}

// Once everything the journal tells is done, the journal goes. Undoing moved
// old files back: all of that must be on the device first, or a power cut
// could leave them set aside with no journal to say so. After a commit only
// removals of set-aside files remain: a power cut that loses some of them
// loses nothing of the kit, and waiting for them (freeing blocks can keep a
// disk busy for long) would only make the update slower.
enum class Durability { WholeFileSystem, None };

void CloseJournal(const std::string& root, std::vector<std::string>& failures, Durability durability) {
    if (!failures.empty())
        return;
    try {
        if (durability == Durability::WholeFileSystem)
            FlushWrittenFiles(root, {});
    } catch (const std::exception& e) {
        failures.push_back(e.what());
        return;
    }
    std::string error;
    if (!InstallJournal::Remove(root, error)) {
        Fail(failures, InstallJournal::PathFor(root), error);
        return;
    }
    FaultPoint();
}

const JournalRecord* FindKind(const std::vector<JournalRecord>& records, JournalRecord::Kind kind) {
    for (const auto& r : records)
        if (r.kind == kind)
            return &r;
    return nullptr;
}

} // namespace

InstallTransaction::InstallTransaction(std::string root)
    : root_(IncludeTrailingPathDelimiter(std::move(root))), token_(RandomToken()) {
    journal_ = InstallJournal::Create(root_);
}

InstallTransaction::~InstallTransaction() {
    if (done_)
        return;
    try {
        Rollback(nullptr);
    } catch (...) {
        // The journal stays; the next start finishes the rollback.
    }
}

std::string InstallTransaction::Relative(const std::string& path) const {
    if (path.size() <= root_.size() || path.compare(0, root_.size(), root_) != 0)
        throw FileWriteError("Путь вне каталога установки: " + path);
    std::string rel = path.substr(root_.size());
    for (char& c : rel)
        if (c == kPathDelim)
            c = '/';
    // Only a plain path below the root: what recovery undoes must stay inside it.
    for (size_t start = 0;;) {
        const size_t slash = rel.find('/', start);
        const std::string part =
            rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            throw FileWriteError("Путь вне каталога установки: " + path);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (rel.find('/') == std::string::npos) {
        const std::string leaf = LeafOf(rel);
        if (EqualsAsciiNoCase(leaf, LeafOf(InstallJournal::PathFor(root_))) ||
            EqualsAsciiNoCase(leaf, LeafOf(InstallationLock::PathFor(root_))))
            throw FileWriteError("Имя занято служебным файлом программы обновления: " + path);
    }
    return rel;
}

void InstallTransaction::Record(std::vector<JournalRecord> records) {
    try {
        journal_->Append(records);
    } catch (const DurableFileError& e) {
        throw FileWriteError(std::string("Не удалось записать журнал обновления: ") + e.what());
    }
    for (auto& r : records)
        records_.push_back(std::move(r));
}

std::string InstallTransaction::FreeAsideName(const std::string& path) const {
    std::string aside = path + ".~" + token_;
    for (unsigned k = 1; Exists(aside) || asideNames_.count(aside); ++k)
        aside = path + ".~" + token_ + std::to_string(k);
    return aside;
}

void InstallTransaction::Expect(const std::vector<PlannedChange>& changes) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<JournalRecord> records;
    std::vector<std::pair<std::string, Expected>> expected;
    for (const auto& c : changes) {
        std::string rel;
        try {
            rel = Relative(c.path);
        } catch (const FileWriteError&) {
            continue; // refused when it comes
        }
        Expected e{c.kind, {}};
        switch (c.kind) {
        case PlannedChange::Kind::Folder:
            records.push_back({JournalRecord::Kind::Folder, rel, {}, {}, true});
            break;
        case PlannedChange::Kind::NewFile:
            records.push_back({JournalRecord::Kind::NewFile, rel, {}, {}, true});
            break;
        case PlannedChange::Kind::SetAside:
            e.aside = FreeAsideName(c.path);
            asideNames_.insert(e.aside);
            records.push_back({JournalRecord::Kind::SetAside, rel, Relative(e.aside), {}, true});
            break;
        }
        expected.emplace_back(c.path, std::move(e));
    }
    Record(std::move(records));
    for (auto& [path, e] : expected)
        expected_[path].queue.push_back(std::move(e));
}

std::optional<std::string> InstallTransaction::TakeExpected(PlannedChange::Kind kind, const std::string& path,
                                                            std::vector<JournalRecord>& records) {
    const auto it = expected_.find(path);
    if (it == expected_.end())
        return std::nullopt;
    auto& [queue, taken] = it->second;
    if (queue.empty() || queue.front().kind != kind) {
        // Things went otherwise than foreseen: what is still foreseen for this
        // path never happens, and from here on it is recorded change by change.
        if (!queue.empty())
            records.push_back({JournalRecord::Kind::Void, Relative(path), {}, {}, false, taken});
        expected_.erase(it);
        return std::nullopt;
    }
    std::string aside = std::move(queue.front().aside);
    queue.pop_front();
    ++taken;
    return aside;
}

void InstallTransaction::BeforeCreating(PlannedChange::Kind kind, const std::string& path) {
    JournalRecord r{kind == PlannedChange::Kind::Folder ? JournalRecord::Kind::Folder
                                                        : JournalRecord::Kind::NewFile,
                    Relative(path),
                    {},
                    {}};
    std::lock_guard<std::mutex> lock(m_);
    std::vector<JournalRecord> records;
    if (TakeExpected(kind, path, records))
        return;
    records.push_back(std::move(r));
    Record(std::move(records));
}

void InstallTransaction::BeforeCreateFolder(const std::string& path) {
    BeforeCreating(PlannedChange::Kind::Folder, path);
}

void InstallTransaction::BeforeCreateFile(const std::string& path) {
    BeforeCreating(PlannedChange::Kind::NewFile, path);
}

std::string InstallTransaction::BeforeSetAside(const std::string& path) {
    const std::string rel = Relative(path);
    std::lock_guard<std::mutex> lock(m_);
    std::vector<JournalRecord> records;
    if (auto aside = TakeExpected(PlannedChange::Kind::SetAside, path, records); aside && !Exists(*aside))
        return *aside;
    std::string aside = FreeAsideName(path);
    asideNames_.insert(aside);
    records.push_back({JournalRecord::Kind::SetAside, rel, Relative(aside), {}});
    Record(std::move(records));
    return aside;
}

std::vector<std::string> InstallTransaction::WrittenFiles() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> files;
    for (const auto& r : records_)
        if (r.kind == JournalRecord::Kind::NewFile || r.kind == JournalRecord::Kind::SetAside)
            if (auto p = Under(root_, r.path))
                files.push_back(*p);
    return files;
}

void InstallTransaction::BeginCommit(RegistryKey* key, std::vector<RegistryChange> values) {
    FlushWrittenFiles(root_, WrittenFiles());
    for (auto& v : values) {
        try {
            const std::string now = key ? key->ReadString(v.section, v.name, kAbsent) : kAbsent;
            if (now == kAbsent) {
                v.before = RegistryChange::Before::Absent;
            } else {
                v.before = RegistryChange::Before::Text;
                v.previous = now;
            }
        } catch (const RegistryError&) {
            v.before = RegistryChange::Before::Unreadable;
        }
    }
    std::lock_guard<std::mutex> lock(m_);
    JournalRecord commit{JournalRecord::Kind::Commit, {}, {}, std::move(values)};
    journal_->Append(commit);
    records_.push_back(std::move(commit));
    committing_ = true;
}

std::vector<std::string> InstallTransaction::FinishCommit(RegistryKey* key) {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    std::vector<std::string> failures;
    if (key) {
        try {
            key->Flush();
        } catch (const std::exception& e) {
            // The values may not be on the device yet: the journal stays, and
            // the next start writes them again.
            Fail(failures, "реестр", e.what());
            journal_.reset();
            return failures;
        }
    }
    failures = RemoveSetAside(root_, records_);
    journal_.reset();
    CloseJournal(root_, failures, Durability::None);
    return failures;
}

void InstallTransaction::Abandon() {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    journal_.reset();
}

UndoReport InstallTransaction::Rollback(RegistryKey* key) {
    std::lock_guard<std::mutex> lock(m_);
    UndoReport report;
    if (done_)
        return report;
    done_ = true;
    if (committing_) {
        // From here on the next start undoes the commit instead of finishing it.
        try {
            journal_->Append({JournalRecord::Kind::Undo, {}, {}, {}});
        } catch (const std::exception& e) {
            // Without that record, undoing now could be carried forward half
            // undone after a crash: leave it to the next start to finish the commit.
            Fail(report.failures, InstallJournal::PathFor(root_), e.what());
            return report;
        }
        if (key)
            if (const JournalRecord* commit = FindKind(records_, JournalRecord::Kind::Commit))
                RestoreValues(*key, commit->values, report);
    }
    UndoFiles(root_, records_, report);
    journal_.reset();
    CloseJournal(root_, report.failures, Durability::WholeFileSystem);
    return report;
}

RecoveryReport RecoverInstallation(const std::string& rootPath, Registry& registry) {
    const std::string root = IncludeTrailingPathDelimiter(rootPath);
    RecoveryReport report;
    const auto records = InstallJournal::Load(root);
    if (!records)
        return report;
    const JournalRecord* commit = FindKind(*records, JournalRecord::Kind::Commit);
    const bool undone = FindKind(*records, JournalRecord::Kind::Undo) != nullptr;
    if (commit && !undone) {
        // Every file was in place when the commit was recorded: finish it.
        report.outcome = RecoveryReport::Outcome::Completed;
        try {
            auto key = registry.Open();
            for (const auto& v : commit->values) {
                key->WriteString(v.section, v.name, v.value);
                FaultPoint();
            }
            key->Flush();
        } catch (const std::exception& e) {
            Fail(report.failures, "реестр", e.what());
            return report;
        }
        report.failures = RemoveSetAside(root, *records);
        CloseJournal(root, report.failures, Durability::None);
        return report;
    }
    report.outcome = RecoveryReport::Outcome::RolledBack;
    report.commitUndone = commit != nullptr;
    if (commit) {
        try {
            auto key = registry.Open();
            RestoreValues(*key, commit->values, report.undo);
        } catch (const std::exception& e) {
            Fail(report.undo.failures, "реестр", e.what());
        }
    }
    UndoFiles(root, *records, report.undo);
    CloseJournal(root, report.undo.failures, Durability::WholeFileSystem);
    return report;
}

} // namespace platform
