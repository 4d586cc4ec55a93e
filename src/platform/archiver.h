// The ZIP archive component of the main window (`Archiver`): opens a release
// archive and unpacks its entries under a base folder, raising an event before
// each entry and after every block of data so the window can log and pump.
//
// libzip reads the archive's directory and hands over each entry's stored
// bytes; decryption (traditional PKWARE, WinZip AES), inflating and the
// integrity checks are done here, so every entry is checked the same way
// whatever tool wrote it: its CRC, and for AES entries their HMAC as well.
//
// A file that is replaced is moved aside first and removed only once the new
// one is complete and checked; a failed entry leaves the old file in place.
// Under a transaction (SetRecorder) every folder and file is announced to the
// recorder before it is made, and replaced files stay set aside for it.
#pragma once

#include "platform/change_recorder.h"
#include "platform/file_attributes.h"
#include "platform/ordered_pool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// An error of the archive as a whole (cannot be opened, not a ZIP archive,
// damaged directory). Per-entry failures go through the failure handling.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ProcessOperation { poExtract };
enum class ProgressPhase { ppStart, ppProcess, ppEnd };
enum class FailureAction { Abort, Retry, Ignore };

// What the component asks the user when no handler is assigned for a failed
// entry or a password that does not open an entry.
class ArchiverDialogs {
public:
    virtual ~ArchiverDialogs() = default;
    virtual FailureAction AskFailure(const std::string& fileName, const std::string& error) = 0;
    // nullopt: cancelled, the entry is skipped.
    virtual std::optional<std::string> AskPassword(const std::string& fileName) = 0;
};

// How an unpacking run went.
struct ExtractResult {
    size_t selected = 0;                 // entries that passed the masks and the attribute filter
    size_t written = 0;                  // files written and checked
    size_t folders = 0;                  // folder entries made
    size_t failed = 0;                   // entries given up after a failure (ignore or abort)
    size_t skipped = 0;                  // entries skipped at the password prompt
    size_t refused = 0;                  // entries never written: an unsafe name, or a link on their way
    bool aborted = false;                // the user chose abort, or a handler set Cancel
    bool stopped = false;                // RequestStop ended the run between two entries
    std::vector<std::string> refusals;   // "name: why" for each refused entry
    std::vector<std::string> notRemoved; // replaced files that stay beside the new ones ("path: why")

    // Every selected entry is in place.
    bool Complete() const { return !aborted && !stopped && failed == 0 && skipped == 0 && refused == 0; }
};

// What an unpacking run would write, for the checks made before it.
struct ArchiveContents {
    size_t files = 0;       // file entries selected
    size_t folders = 0;     // folder entries selected
    uint64_t bytes = 0;     // uncompressed size of the files
    uint64_t diskBytes = 0; // the same with each file rounded up to whole 4 KiB blocks
    uint64_t nameBytes = 0; // length of all the entry names
};

class Archiver {
public:
    Archiver();
    ~Archiver();
    Archiver(const Archiver&) = delete;
    Archiver& operator=(const Archiver&) = delete;

    // ---- settings --------------------------------------------------------
    std::string FileName;
    // Wiped when the component goes; callers wipe it once they are done.
    std::string Password;
    std::string BaseDir;
    // Entry names stored without the UTF-8 flag are text in this code page.
    int OemCodePage = 866;
    // Entries whose data fails the CRC check are kept anyway (never those that
    // fail their authentication).
    bool ExtractCorruptedFiles = false;
    // Files written to a removable drive are flushed before they are closed.
    bool FlushBuffers = true;
    // Threads that read, decrypt, inflate, check and write the entries: 0 one
    // per core the process may use; 1 none, one entry after the other on the
    // calling thread. With more than one, the events, dialogs and prompts still
    // come on the calling thread in archive order, each entry's once the
    // entries before it are done, and only then is its file completed and put
    // in place; a run that ends early (abort, stop, cancel) takes back what the
    // threads had written past its end.
    unsigned Workers = 0;
    // Bytes of entries held in memory at once (stored bytes and data). An entry
    // larger than this is unpacked alone, block by block, on the calling
    // thread; 0 unpacks every entry so.
    uint64_t MemoryBudget = kDefaultPoolBudget;

    // ---- events ----------------------------------------------------------
    // Before the entry's folders and file are made; `fileName` is the stored
    // path with "/" turned into the platform's delimiter.
    std::function<void(std::string& fileName, uint32_t& fileAttr, const std::string& comment)> OnExtractFile;
    std::function<void(const std::string& fileName, double progress, ProcessOperation, ProgressPhase,
                       bool& cancel)>
        OnFileProgress;
    std::function<void(double progress, ProcessOperation, ProgressPhase, bool& cancel)> OnOverallProgress;
    // Unassigned: the dialogs ask the user.
    std::function<FailureAction(const std::string& fileName, const std::string& error)> OnProcessFileFailure;
    std::function<std::optional<std::string>(const std::string& fileName)> OnPassword;
    // An entry that is never written and never asked about: its name is not
    // one to write below BaseDir (path_rules.h), or a folder on its way there
    // is a link. `reason` says which, in Russian.
    std::function<void(const std::string& fileName, const std::string& reason)> OnEntryRefused;

    // The component's own dialogs; without them a failure aborts and a
    // password prompt is cancelled.
    void SetDialogs(ArchiverDialogs* dialogs) { dialogs_ = dialogs; }

    // Told of every folder and file before it is made (nullptr: nobody).
    void SetRecorder(ChangeRecorder* recorder) { recorder_ = recorder; }

    // ---- calls -----------------------------------------------------------
    // Opens FileName for reading; ArchiveError when it is missing, unreadable,
    // not a ZIP archive or damaged: its headers disagree about an entry, its
    // entries overlap, or two entries have one name (zip_layout.h). Such an
    // archive is refused whole before anything is written.
    void OpenArchive();
    bool Active() const;
    size_t EntryCount() const;

    // Unpacks every entry whose file name matches `mask`, whose attributes the
    // filter admits and that does not match `excludeMask`, in the order of the
    // central directory. Per-entry failures do not raise; the result tells.
    ExtractResult ExtractFiles(const std::string& mask = "*.*", uint32_t attrFilter = attr::kAnyEntry,
                               const std::string& excludeMask = "");

    // What ExtractFiles with the same masks and filter would select.
    ArchiveContents Contents(const std::string& mask = "*.*", uint32_t attrFilter = attr::kAnyEntry,
                             const std::string& excludeMask = "") const;

    // Tries Password on the first encrypted entry that can be opened, the way
    // ExtractFiles would: when it does not open the entry, the password prompt
    // asks (OnPassword, else the dialogs) until an answer does, which becomes
    // Password. False when the prompt was cancelled; true as well when nothing
    // is encrypted.
    bool VerifyPassword(const std::string& mask = "*.*", uint32_t attrFilter = attr::kAnyEntry,
                        const std::string& excludeMask = "");

    // Releases the archive file; harmless when nothing is open.
    void CloseArchive();

    // Ends a running ExtractFiles before its next entry (the current entry is
    // finished first, so no file is left half written). Asked before a run,
    // it ends that run before its first entry.
    void RequestStop() { stopRequested_ = true; }

private:
    struct Impl;
    std::optional<std::string> AskPassword(const std::string& fileName);

    std::unique_ptr<Impl> impl_;
    ArchiverDialogs* dialogs_ = nullptr;
    ChangeRecorder* recorder_ = nullptr;
    bool stopRequested_ = false;
};

// "*" and "?" wildcards against a file name, letter case ignored; "*.*"
// matches every name, names without a dot included.
bool MatchesMask(const std::string& fileName, const std::string& mask);

// The destination of a stored entry name under `baseDir`, or nullopt when the
// name breaks the path rules (platform/path_rules.h): absolute (root, drive or
// share), climbing out through "..", holding a NUL. Both "/" and "\" separate
// folders in stored names.
std::optional<std::string> SafeDestination(const std::string& baseDir, const std::string& storedName);

} // namespace platform
