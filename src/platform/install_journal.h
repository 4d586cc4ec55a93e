// The write-ahead journal of an update: a file in the installation root that
// records each change before it is made (a folder or a file about to be
// created, an old file about to be set aside), then the commit with the
// registry values it writes, or the undoing of a commit that failed. Every
// record is on the device before the change it announces, so after a crash
// the journal tells exactly what to put back or what to finish.
//
// One record a line, fields separated by tabs, each line closed by a checksum:
// a line that was not wholly written when the process ended fails its
// checksum and ends the journal there. Paths are relative to the root, with
// "/" between folders.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/durable_file.h"

namespace platform {

// One value the commit writes into the registry, and what it held before.
struct RegistryChange {
    enum class Before { Absent, Text, Unreadable };
    std::string section;
    std::string name;
    std::string value;
    Before before = Before::Absent;
    std::string previous; // Before::Text

    bool operator==(const RegistryChange&) const = default;
};

struct JournalRecord {
    enum class Kind : char {
        Folder = 'D',   // a folder about to be created
        NewFile = 'N',  // a file about to be created where nothing was
        SetAside = 'R', // an old file about to be moved to `aside`, a new one written in its place
        Void = 'V',     // of the changes foreseen for `path`, all after the first `kept` never happen
        Commit = 'C',   // every new file is in place; the registry values are about to be written
        Undo = 'U',     // the commit failed and is being undone
    };
    Kind kind = Kind::Folder;
    std::string path;
    std::string aside;
    std::vector<RegistryChange> values; // Commit
    // Folder, NewFile, SetAside: recorded ahead, among the changes foreseen
    // before the first of them was made.
    bool foreseen = false;
    size_t kept = 0; // Void

    bool operator==(const JournalRecord&) const = default;
};

class InstallJournal {
public:
    static std::string PathFor(const std::string& root);

    // Starts the journal of `root`, which must have none. DurableFileError when
    // one is there or it cannot be written.
    static std::unique_ptr<InstallJournal> Create(const std::string& root);

    // Writes one record; it is on the device when this returns. Several
    // threads may call it; records keep the order of the calls.
    void Append(const JournalRecord& record);
    // Several records with one write and one flush.
    void Append(const std::vector<JournalRecord>& records);

    // The journal of `root`, up to its first record that was not wholly
    // written; nullopt when there is none. A journal whose opening line is
    // torn holds no records. DurableFileError when it cannot be read.
    static std::optional<std::vector<JournalRecord>> Load(const std::string& root);

    // Removes the journal of `root` (nothing to do when there is none); false
    // with the system's reason when it stays.
    static bool Remove(const std::string& root, std::string& error);

    // The text of one record, as written (tests build torn journals with it).
    static std::string Encode(const JournalRecord& record);

private:
    std::unique_ptr<AppendOnlyFile> file_;
    std::mutex m_;
};

} // namespace platform
