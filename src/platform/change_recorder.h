// What a writer says before each change it makes under a folder, so that the
// changes can be undone: the transaction of an update records them in its
// journal. The writer makes the change only once the call has returned; a call
// that raises (FileWriteError) forbids it, and the writer treats that as the
// failure of the file in hand. Calls may come from several threads at once.
#pragma once

#include <string>

namespace platform {

class ChangeRecorder {
public:
    virtual ~ChangeRecorder() = default;
    virtual void BeforeCreateFolder(const std::string& path) = 0;
    virtual void BeforeCreateFile(const std::string& path) = 0;
    // Where the old file at `path` is to be moved; it stays there until the
    // end of the transaction.
    virtual std::string BeforeSetAside(const std::string& path) = 0;
};

} // namespace platform
