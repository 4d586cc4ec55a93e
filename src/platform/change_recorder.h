// What a writer says before each change it makes under a folder, so that the
// changes can be undone: the transaction of an update records them in its
// journal. The writer makes the change only once the call has returned; a call
// that raises (FileWriteError) forbids it, and the writer treats that as the
// failure of the file in hand. Calls may come from several threads at once.
//
// A writer that knows its changes ahead (the unpacking knows every entry of
// the archive) says them first with Expect, so that they can be recorded in
// one go rather than one by one; the Before* calls still come as each change
// is made, and one the writer did not foresee is recorded then.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct PlannedChange {
    enum class Kind { Folder, NewFile, SetAside };
    Kind kind;
    std::string path;
};

class ChangeRecorder {
public:
    virtual ~ChangeRecorder() = default;
    // The changes about to be made, in their order.
    virtual void Expect(const std::vector<PlannedChange>& changes) { (void)changes; }
    virtual void BeforeCreateFolder(const std::string& path) = 0;
    virtual void BeforeCreateFile(const std::string& path) = 0;
    // Where the old file at `path` is to be moved; it stays there until the
    // end of the transaction.
    virtual std::string BeforeSetAside(const std::string& path) = 0;
};

} // namespace platform
