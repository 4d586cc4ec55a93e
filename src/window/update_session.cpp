/*
 * Runs an update of one installation root as a session: Prepare checks the archive, takes the root
 * by making its missing folders and locking it, settles a run left by an interruption, checks disk
 * room and opens the install journal, and on a refusal gives all of that back and throws
 * UpdateRefused. After it, BeginCommit and FinishCommit settle the run, or Rollback undoes it, all
 * on the journal Prepare opened. The destructor drops the journal and releases the lock.
 */
#include "window/update_session.h"

#include <filesystem>
#include <functional>

#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "window/TfmMain.h"
#include "window/update_preflight.h"

namespace window {

namespace {

const char* const kJournalKept = "Журнал обновления сохранён: работа будет закончена при следующем запуске "
                                 "программы обновления.";

// For restored 3, removedFiles 2, removedFolders 1 this reads: восстановлено файлов: 3, удалено
// новых файлов: 2, удалено новых папок: 1.
std::string Counts(const platform::UndoReport& r) {
    return "восстановлено файлов: " + std::to_string(r.restored) +
           ", удалено новых файлов: " + std::to_string(r.removedFiles) +
           ", удалено новых папок: " + std::to_string(r.removedFolders);
}

// Lines for what undoing a run did; `what` names the run.
void ReportUndo(TfmMain& fm, const std::string& what, const platform::UndoReport& r, bool registryRestored,
                UpdateSession::Add add) {
    auto line = [&](std::string text) {
        if (add == UpdateSession::Add::Log)
            fm.Log(std::move(text));
        else
            fm.Append(std::move(text));
    };
    for (const auto& folder : r.keptFolders)
        line("Папка оставлена: в ней есть файлы, которых обновление не создавало: " + folder);
    for (const auto& value : r.keptValues)
        line("Значение реестра оставлено новым: его прежнее значение не читалось: " + value);
    for (const auto& failure : r.failures)
        line("Не удалось восстановить: " + failure);
    if (r.Complete()) {
        line(what + " отменено: " +
             (registryRestored ? "записи реестра возвращены к прежним значениям, " : "") + Counts(r) + ".");
        return;
    }
    line(what + " отменено не полностью: " + Counts(r) +
         ", не удалось восстановить: " + std::to_string(r.failures.size()) + ".");
    line(kJournalKept);
}

} // namespace

bool FinishInterruptedRun(TfmMain& fm, const std::string& root) {
    platform::RecoveryReport r;
    try {
        // An unreadable journal returns false, which makes Prepare refuse the update.
        r = platform::RecoverInstallation(root, *fm.Env().registry);
    } catch (const std::exception& e) {
        fm.Log("Не удалось прочитать журнал прерванного обновления: " + std::string(e.what()));
        return false;
    }
    // With no journal in the root nothing is logged, not even the blank line.
    if (r.outcome == platform::RecoveryReport::Outcome::Nothing)
        return true;
    fm.Log("Найдено прерванное обновление в каталоге: " + root);
    if (r.outcome == platform::RecoveryReport::Outcome::RolledBack) {
        ReportUndo(fm, "Прерванное обновление", r.undo, r.commitUndone, UpdateSession::Add::Log);
    } else {
        for (const auto& failure : r.failures)
            fm.Log("Не удалось завершить: " + failure);
        if (r.failures.empty()) {
            fm.Log("Прерванное обновление завершено: записи реестра обновлены, старые файлы удалены.");
        } else {
            fm.Log("Прерванное обновление завершено не полностью.");
            fm.Log(kJournalKept);
        }
    }
    fm.Log("");
    // True only when recovery left nothing unfinished.
    return r.Complete();
}

UpdateSession::UpdateSession(TfmMain& fm, std::string root) : fm_(fm), root_(std::move(root)) {}

UpdateSession::~UpdateSession() {
    txn_.reset();
    lock_.Release();
}

// The first refusal stops the steps after it; nothing of the root is touched before the archive
// and password pass, and the room check follows FinishLeftover, which may delete old files of an
// interrupted run.
void UpdateSession::Prepare(platform::Archiver& archive) {
    const platform::ArchiveContents contents = archive.Contents();
    // In this order; each says why the update cannot go on. A check added
    // here runs before anything of the installation changes.
    const std::vector<std::function<std::optional<std::string>()>> steps = {
        [&] { return CheckArchiveHasFiles(contents); },
        [&] { return CheckPasswordOpens(archive); },
        [&] { return TakeRoot(); },
        [&] { return FinishLeftover(); },
        [&] { return CheckRoomFor(contents, platform::FreeBytes(root_)); },
        [&] { return StartJournal(); },
    };
    for (const auto& step : steps) {
        if (auto why = step()) {
            // Gives back only what the session took so far: the journal, the lock and the folders
            // TakeRoot made.
            GiveBackRoot();
            throw UpdateRefused(*why);
        }
    }
}

// A root that is not there yet is made, as the unpacking always made it, and
// goes again when the run is undone here. Then the installation is locked:
// making the lock file is also the proof that the root can be written.
std::optional<std::string> UpdateSession::TakeRoot() {
    namespace fs = std::filesystem;
    std::vector<std::string> missing;
    std::error_code ec;
    for (fs::path p = platform::ToFsPath(root_); !p.empty(); p = p.parent_path()) {
        if (p.filename().empty()) { // a trailing delimiter
            // A path that is its own parent is a file-system root; stopping here keeps the loop
            // from running forever.
            if (p == p.parent_path())
                break;
            continue;
        }
        // symlink_status counts a link as present even when its target is gone.
        if (fs::exists(fs::symlink_status(p, ec)))
            break;
        missing.insert(missing.begin(), platform::FromFsPath(p));
    }
    for (const auto& level : missing) {
        if (!platform::MakeFolder(level) && !platform::DirectoryExists(level))
            return "не удалось создать каталог установки " + level;
        createdFolders_.push_back(level);
    }
    switch (lock_.TryAcquire(root_)) {
    case platform::InstallationLock::Result::Acquired:
        return std::nullopt;
    case platform::InstallationLock::Result::Busy:
        return "каталог установки " + root_ + " занят другой программой обновления";
    // Falls to the line after the switch, which carries the lock's own error text.
    case platform::InstallationLock::Result::Failed:
        break;
    }
    return "нет доступа на запись в каталог установки " + root_ + ": " + lock_.Error();
}

std::optional<std::string> UpdateSession::FinishLeftover() {
    if (FinishInterruptedRun(fm_, root_))
        return std::nullopt;
    return "прерванное обновление в каталоге " + root_ + " не удалось завершить";
}

std::optional<std::string> UpdateSession::StartJournal() {
    try {
        txn_ = std::make_unique<platform::InstallTransaction>(root_);
    } catch (const std::exception& e) {
        return "не удалось начать журнал обновления: " + std::string(e.what());
    }
    return std::nullopt;
}

void UpdateSession::GiveBackRoot() {
    txn_.reset();
    lock_.Release();
    // From the deepest folder made up to the outermost, so each child goes before its parent.
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
        platform::RemoveEmptyFolder(*it);
    createdFolders_.clear();
}

bool UpdateSession::BeginCommit(std::vector<platform::RegistryChange> values) {
    try {
        std::unique_ptr<platform::RegistryKey> key;
        if (!values.empty())
            key = fm_.Env().registry->Open();
        // Remembers whether registry values are part of this commit; FinishCommit and Rollback
        // open the registry only then, and ReportUndo mentions restored values only then.
        stamping_ = !values.empty();
        txn_->BeginCommit(key.get(), std::move(values));
        return true;
    } catch (const std::exception& e) {
        fm_.Append("");
        fm_.Log("Ошибка: " + std::string(e.what()));
        // A failed start of the commit undoes the run at once, with its lines logged.
        Rollback(Add::Log);
        return false;
    }
}

void UpdateSession::FinishCommit() {
    std::unique_ptr<platform::RegistryKey> key;
    std::vector<std::string> failures;
    try {
        // An unreadable registry becomes one failure line among the others; the journal's
        // FinishCommit still runs, given no key.
        if (stamping_)
            key = fm_.Env().registry->Open();
    } catch (const std::exception& e) {
        failures.push_back(std::string("реестр: ") + e.what());
    }
    for (auto& f : txn_->FinishCommit(key.get()))
        failures.push_back(std::move(f));
    txn_.reset();
    // The lock goes even with failures; the kept journal lets a later start finish the run through
    // FinishInterruptedRun.
    lock_.Release();
    for (const auto& failure : failures)
        fm_.Append("Не удалось завершить: " + failure);
    if (!failures.empty())
        fm_.Append(kJournalKept);
}

void UpdateSession::Rollback(Add add) {
    // No journal, as after a refused Prepare or a finished commit, means nothing to undo.
    if (!txn_)
        return;
    std::unique_ptr<platform::RegistryKey> key;
    if (stamping_) {
        try {
            key = fm_.Env().registry->Open();
        } catch (const std::exception& e) {
            // The values written cannot be given back now: leave the run to the
            // next start, which finishes the commit.
            txn_->Abandon();
            txn_.reset();
            lock_.Release();
            const std::string line =
                "Не удалось отменить обновление: реестр недоступен: " + std::string(e.what());
            add == Add::Log ? fm_.Log(line) : fm_.Append(line);
            add == Add::Log ? fm_.Log(kJournalKept) : fm_.Append(kJournalKept);
            return;
        }
    }
    const platform::UndoReport report = txn_->Rollback(key.get());
    txn_.reset();
    // Folders made by TakeRoot go only after a complete undo; otherwise they stay with the kept
    // journal and only the lock is released.
    if (report.Complete())
        GiveBackRoot();
    else
        lock_.Release();
    ReportUndo(fm_, "Обновление", report, stamping_, add);
}

} // namespace window
