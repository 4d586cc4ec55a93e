// An update of an installation as one transaction. Before the unpacking
// touches anything it tells the transaction (ChangeRecorder), which records
// the change in the journal first (install_journal.h). The end is one of two:
//
//  - commit: the new files go to the device, the journal records the commit
//    with the registry values about to be written (the commit point), the
//    caller writes them, and then the set-aside old files and the journal go;
//  - rollback: everything recorded is undone in reverse order (old files back
//    in their place, new files and folders removed) and, after a commit whose
//    registry writes failed, the values written so far get their old ones back.
//
// A run that ends without either (a crash, a kill, a power cut) is finished by
// RecoverInstallation at the next start: rolled back before the commit point,
// carried forward after it. Every step of both is safe to repeat.
//
// The caller holds the installation's lock (install_lock.h) for the whole of
// a transaction and of a recovery.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/change_recorder.h"
#include "platform/install_journal.h"
#include "platform/registry.h"

namespace platform {

// What undoing a run did.
struct UndoReport {
    size_t restored = 0;       // old files put back in their place
    size_t removedFiles = 0;   // files of the run removed
    size_t removedFolders = 0; // folders of the run removed
    // Folders of the run that hold files of someone else: they stay.
    std::vector<std::string> keptFolders;
    // Registry values whose earlier content could not be read: they keep the new one.
    std::vector<std::string> keptValues;
    // What could not be put back or removed, as "path: reason". The journal
    // stays for the next start while any is left.
    std::vector<std::string> failures;

    bool Complete() const { return failures.empty(); }
};

class InstallTransaction : public ChangeRecorder {
public:
    // Starts the journal in `root` (which exists). DurableFileError when it
    // cannot be written or a journal is there already.
    explicit InstallTransaction(std::string root);
    // A transaction neither committed nor rolled back is rolled back.
    ~InstallTransaction() override;
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    // ---- ChangeRecorder: FileWriteError when the journal cannot be written
    // or the path is one of the update's own files.
    //
    // What Expect says is recorded with one flush. A Before* call that
    // matches the next change expected for its path then needs no write; one
    // that does not (a retried file, a file that appeared or went meanwhile)
    // is recorded on its own, together with the note that whatever is still
    // expected for that path never happens. An expected change that never
    // comes otherwise (the run ended first) is undone as a change that finds
    // nothing to undo: a set-aside name that was never used, a folder or file
    // that was never made.
    void Expect(const std::vector<PlannedChange>& changes) override;
    void BeforeCreateFolder(const std::string& path) override;
    void BeforeCreateFile(const std::string& path) override;
    std::string BeforeSetAside(const std::string& path) override;

    // The commit point: puts the new files on the device, reads the present
    // content of `values` through `key` and records the commit. Raises
    // (DurableFileError) when either fails; the run is then to be rolled back.
    void BeginCommit(RegistryKey* key, std::vector<RegistryChange> values);
    // After the registry writes: puts them on the device through `key`, then
    // removes the set-aside files and the journal. Returns what could not be
    // done ("what: reason"); the journal then stays and the next start
    // finishes the commit.
    std::vector<std::string> FinishCommit(RegistryKey* key);

    // Undoes the run. After BeginCommit, `key` is where the values written so
    // far get their earlier content back.
    UndoReport Rollback(RegistryKey* key);

    // Leaves the run as a crash would leave it, the journal in place for the
    // next start to finish (when it cannot be finished here and now).
    void Abandon();

    const std::string& Root() const { return root_; }
    // Files written so far (new and replaced), in the order they were announced.
    std::vector<std::string> WrittenFiles() const;

private:
    std::string Relative(const std::string& path) const;
    // A folder or a new file (`kind`) about to be made.
    void BeforeCreating(PlannedChange::Kind kind, const std::string& path);
    // Writes `records` with one flush.
    void Record(std::vector<JournalRecord> records);
    std::string FreeAsideName(const std::string& path) const;
    // The aside name of an expected change of `kind` at `path` that comes next,
    // taken off the list; nullopt when none is expected (a Void record for
    // what was expected otherwise then goes to `records`).
    std::optional<std::string> TakeExpected(PlannedChange::Kind kind, const std::string& path,
                                            std::vector<JournalRecord>& records);

    std::string root_; // with its trailing delimiter
    std::string token_;
    std::unique_ptr<InstallJournal> journal_;
    mutable std::mutex m_;
    std::vector<JournalRecord> records_;
    struct Expected {
        PlannedChange::Kind kind;
        std::string aside;
    };
    struct ExpectedAt {
        std::deque<Expected> queue;
        size_t taken = 0;
    };
    std::map<std::string, ExpectedAt> expected_;
    std::set<std::string> asideNames_;
    bool committing_ = false;
    bool done_ = false;
};

// What the start of the program did with a journal it found.
struct RecoveryReport {
    enum class Outcome {
        Nothing,    // no journal
        RolledBack, // the run had not reached its commit: undone (see `undo`)
        Completed,  // the run had committed: registry values written, old files removed
    };
    Outcome outcome = Outcome::Nothing;
    // RolledBack: the run had recorded its commit and was undoing it (the
    // registry values it wrote are given their earlier content back).
    bool commitUndone = false;
    UndoReport undo;
    // Completed: what could not be written or removed ("what: reason").
    std::vector<std::string> failures;

    bool Complete() const { return undo.Complete() && failures.empty(); }
};

// Finishes the run whose journal is in `root`. DurableFileError when the
// journal cannot be read.
RecoveryReport RecoverInstallation(const std::string& root, Registry& registry);

} // namespace platform
