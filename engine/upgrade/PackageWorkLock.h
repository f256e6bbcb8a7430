// The per-user lock on the package work in the temporary folder: the wizard
// and kavo-upgrade never download, check or unpack a package there at
// once. The lock is a file in that folder, locked while the work runs; the
// operating system lets go of it when the holder ends, however it ends.
#pragma once

#include <string>

namespace kavo::platform {

// What the second taker says before it ends; %s is the temporary folder.
inline constexpr const char* kPackageWorkBusy =
    "Another upgrade (the wizard or kavo-upgrade) is working on a package in %s. Wait until it has ended, "
    "then start again.";

inline constexpr const char* kPackageWorkLockName = "kavo-package.lock";

class PackageWorkLock {
public:
    enum class State { Free, Held, Busy, Failed };

    PackageWorkLock() = default;
    ~PackageWorkLock();
    PackageWorkLock(const PackageWorkLock&) = delete;
    PackageWorkLock& operator=(const PackageWorkLock&) = delete;

    // Takes the lock of `folder` (ending with a separator; the temporary
    // folder when empty) without waiting: Held, or Busy while another holds
    // it, or Failed (see message) when the lock file cannot be had.
    State take(const std::string& folder = {});
    void release();

    State state() const { return m_state; }
    // For Busy, kPackageWorkBusy with the folder; for Failed, why.
    const std::string& message() const { return m_message; }

private:
    State m_state = State::Free;
    std::string m_message;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace kavo::platform
