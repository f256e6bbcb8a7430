// The per-user lock on the package work: the wizard, kavo-upgrade and the
// fleet window never download, check, unpack or upload a package at once.
// The lock is a file in the user's KAVO data folder (the record's, never the
// temporary folder, where another user could plant the name), locked while
// the work runs; the operating system lets go of it when the holder ends,
// however it ends.
//
// Who holds it: the wizard from Next on page 1 to the run's end;
// kavo-upgrade and the fleet window while they prepare a package and from a
// run's first upload to its last record line. A busy lock gives every front
// end kPackageWorkBusy; one that cannot be made stops every front end with
// kPackageWorkLockFailed and why.
#pragma once

#include <string>

namespace kavo::platform {

// What the second taker says.
inline constexpr const char* kPackageWorkBusy =
    "Another upgrade (the wizard, kavo-upgrade or the fleet window) is working on a package. Wait until it has "
    "ended, then start again.";
// What a taker says when the lock cannot be had at all; %s is why.
inline constexpr const char* kPackageWorkLockFailed = "The package work cannot be locked: %s.";

inline constexpr const char* kPackageWorkLockName = "kavo-package.lock";

class PackageWorkLock {
public:
    enum class State { Free, Held, Busy, Failed };

    PackageWorkLock() = default;
    ~PackageWorkLock();
    PackageWorkLock(const PackageWorkLock&) = delete;
    PackageWorkLock& operator=(const PackageWorkLock&) = delete;

    // Takes the lock of `folder` (ending with a separator; the user's KAVO
    // data folder when empty) without waiting: Held, or Busy while another
    // holds it, or Failed (see message) when the lock file cannot be had.
    State take(const std::string& folder = {});
    void release();

    State state() const { return m_state; }
    // For Busy, kPackageWorkBusy; for Failed, kPackageWorkLockFailed with why.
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
