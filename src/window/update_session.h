// One update of an installation root as a transaction, in the window's words.
// Before the first file is touched, Prepare runs the pre-flight: the checks of
// update_preflight.h among the steps that take the installation (create a
// missing root, its lock, the journal an interrupted run left, this run's own
// journal). The unpacking then tells Recorder() of every change before it
// makes it. The end is the commit, with the registry stamp as its commit
// point, or the rollback that puts the installation back as it was; both say
// in the log what they did, and nothing that did not complete is reported as
// complete.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/archiver.h"
#include "platform/install_lock.h"
#include "platform/install_transaction.h"

namespace window {

class TfmMain;

// A pre-flight check that failed: the text of the line logged after "Ошибка: ".
class UpdateRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UpdateSession {
public:
    UpdateSession(TfmMain& fm, std::string root);
    // Lets go of the installation; a transaction still open is rolled back.
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // The pre-flight, with the archive open. UpdateRefused when a check fails:
    // the installation is then as it was.
    void Prepare(platform::Archiver& archive);
    platform::ChangeRecorder* Recorder() { return txn_.get(); }

    // The commit point: the new files go to the device and the journal records
    // the stamp with `values` about to be written. False when that failed: the
    // error is logged and the run rolled back.
    bool BeginCommit(std::vector<platform::RegistryChange> values);
    // After the stamp: the set-aside files and the journal go. Appends a line
    // for whatever stays for the next start.
    void FinishCommit();
    // Undoes the run and logs what it did: a line of its own ("log"), or
    // appended after the registry's error line ("append").
    enum class Add { Log, Append };
    void Rollback(Add add);

private:
    std::optional<std::string> TakeRoot();
    std::optional<std::string> FinishLeftover();
    std::optional<std::string> StartJournal();
    void GiveBackRoot();

    TfmMain& fm_;
    std::string root_;
    std::vector<std::string> createdFolders_; // levels of a missing root this run made, deepest last
    platform::InstallationLock lock_;
    std::unique_ptr<platform::InstallTransaction> txn_;
    bool stamping_ = false; // the commit is recorded and writes registry values
};

// With the installation's lock held: finishes the run whose journal is in
// `root`, if there is one, and logs what was done. False when the journal
// stays (its run could not be wholly finished).
bool FinishInterruptedRun(TfmMain& fm, const std::string& root);

} // namespace window
