// The lock on an installation, held for the length of an update and of the
// recovery of an interrupted one, so that two updaters never work on one kit
// at once, wherever each was started from. It is a file in the installation
// root locked by the system (flock / LockFileEx): a process that ends, however
// it ends, lets go of it. The file is removed when the lock is released; one
// left behind by a killed process is taken over by the next updater.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class InstallationLock {
public:
    enum class Result {
        Acquired,
        Busy,   // another process holds it
        Failed, // the lock file cannot be made (a folder that refuses writing): see Error()
    };

    InstallationLock() = default;
    ~InstallationLock() { Release(); }
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // Takes the lock on `root` without waiting.
    Result TryAcquire(const std::string& root);
    void Release();
    bool Held() const { return handle_ != -1; }
    // Why the last TryAcquire failed, in the system's words.
    const std::string& Error() const { return error_; }

    // The lock file of an installation root.
    static std::string PathFor(const std::string& root);

private:
    intptr_t handle_ = -1;
    std::string path_;
    std::string error_;
};

} // namespace platform
