/*
 * Holds the per-user package-work lock as an exclusive lock, taken without waiting, on a file in
 * the KAVO data folder: LockFileEx on one byte on Windows, flock on POSIX. take records Held, Busy
 * or Failed, with a message for the last two. release and the destructor close the handle or
 * descriptor, and closing it drops the lock.
 */
#include "engine/upgrade/PackageWorkLock.h"

#include "engine/upgrade/UpgradeRecord.h"

#include <QString>

#ifdef _WIN32
#include "common/Win32.h"
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kavo::platform {

PackageWorkLock::~PackageWorkLock()
{
    release();
}

PackageWorkLock::State PackageWorkLock::take(const std::string& folderGiven)
{
    // Dropping any lock this object already holds first means a second take never competes with
    // itself.
    release();
    m_message.clear();
    const std::string folder = folderGiven.empty() ? record::dataFolder() : folderGiven;
    // Each "%s" in the template is replaced by why. For example, "cannot open F: Permission
    // denied" becomes "The package work cannot be locked: cannot open F: Permission denied."
    const auto failed = [this](const std::string& why) {
        m_message = QString::fromLatin1(kPackageWorkLockFailed).replace("%s", QString::fromUtf8(why)).toStdString();
        return m_state = State::Failed;
    };
    if (folder.empty())
        return failed("there is no data folder for it (KAVO in the user's data folder)");
    const std::string file = folder + kPackageWorkLockName;
    const std::string busy = kPackageWorkBusy;
#ifdef _WIN32
    // Every share flag is set, so a second taker can open the same file too and contention shows
    // up in LockFileEx rather than here. OPEN_ALWAYS makes the file when it is missing.
    HANDLE h = CreateFileW(QString::fromUtf8(file).toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return failed("cannot open " + file + " (error " + std::to_string(GetLastError()) + ")");
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        // Both codes count as another holder. The handle is closed before returning, so only a
        // Held object keeps one open.
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
            m_message = busy;
            return m_state = State::Busy;
        }
        return failed("cannot lock " + file + " (error " + std::to_string(e) + ")");
    }
    m_handle = h;
#else
    // O_NOFOLLOW refuses a symbolic link at the lock's name. O_CLOEXEC keeps started programs from
    // inheriting the descriptor, and with it the lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return failed("cannot open " + file + ": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            m_message = busy;
            return m_state = State::Busy;
        }
        return failed("cannot lock " + file + ": " + std::strerror(e));
    }
    m_fd = fd;
#endif
    return m_state = State::Held;
}

void PackageWorkLock::release()
{
#ifdef _WIN32
    if (m_handle) {
        OVERLAPPED at{};
        UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &at);
        CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
#else
    if (m_fd >= 0) {
        ::close(m_fd);  // lets go of the lock
        m_fd = -1;
    }
#endif
    // Busy and Failed survive a release, so state() and message() still report what the last take
    // found.
    if (m_state == State::Held)
        m_state = State::Free;
}

}  // namespace kavo::platform
