/*
 * Completes an update cut off midway: the recorded program path gives the installation root, and a
 * journal or lock file there leads to taking the installation lock and finishing the run under it.
 * A held lock leaves the work to the updater that holds it.
 */
#include "platform/install_journal.h"
#include "platform/install_lock.h"
#include "platform/paths.h"
#include "window/TfmMain.h"
#include "window/installation_root.h"
#include "window/update_session.h"

namespace window {

void TfmMain::RecoverInterruptedUpdate() {
    std::string programmPath;
    try {
        auto reg = env_.registry->Open();
        programmPath = reg->ReadString("vus_dorvet", "ProgrammPath", "false");
    } catch (const std::exception&) {
        return; // the show handler reports an unreadable record
    }
    // The default "false" stands for no recorded path.
    if (programmPath == "false")
        return;
    const std::string root = InstallationRoot(programmPath);
    const bool journal = platform::FileExists(platform::InstallJournal::PathFor(root));
    if (!journal && !platform::FileExists(platform::InstallationLock::PathFor(root)))
        return;
    // A journal under a lock that is held belongs to an updater at work.
    platform::InstallationLock lock;
    switch (lock.TryAcquire(root)) {
    case platform::InstallationLock::Result::Acquired:
        FinishInterruptedRun(*this, root);
        return;
    case platform::InstallationLock::Result::Busy:
        return;
    case platform::InstallationLock::Result::Failed:
        // Without a journal there is nothing to finish, so a lock that fails stays silent.
        if (journal) {
            Log("Прерванное обновление в каталоге " + root + " не удалось завершить: " + lock.Error());
            Log("");
        }
        return;
    }
}

} // namespace window
