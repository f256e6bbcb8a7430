// POSIX services: folders, processes, the X11 window list, the locale.
#ifndef _WIN32
#include "platform/EventWait.h"
#include "platform/Platform.h"
#include "platform/Protection.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if KAVO_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

// The process's environment, handed unchanged to every program startProgram spawns.
extern char** environ;

namespace kavo::platform {

namespace {

// Holds the pid of a program started by posix_spawn; reap() fills m_reaped and m_exitCode for both
// waiting paths, and the destructor hands a still-running child to a detached waiter thread.
class PosixChild : public ChildProcess {
public:
    explicit PosixChild(pid_t pid) : m_pid(pid) {}
    ~PosixChild() override
    {
        // Never ends the program. One still running is collected when it
        // ends, by a thread that does nothing but wait for it, so that no
        // zombie stays behind for the rest of our run.
        if (!m_reaped && ::waitpid(m_pid, nullptr, WNOHANG) == 0)
            std::thread([pid = m_pid] {
                // Retries only a waitpid interrupted by a signal; any other error ends the thread.
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
    }
    std::int64_t id() const override { return m_pid; }

    // Collects the program when it has ended: Exited, or TimedOut while it
    // runs, or Failed when it cannot be waited for.
    WaitResult reap()
    {
        // Loops only to retry a waitpid interrupted by a signal. Once m_reaped is set the pid is
        // never waited for again, because after collection it may name another process; later
        // calls answer Exited from the stored state.
        for (;;) {
            if (m_reaped)
                return WaitResult::Exited;
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                // A program ended by a signal gets 128 plus the signal number, as shells report
                // it: SIGTERM (15) gives 143.
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return WaitResult::Exited;
            }
            // WNOHANG gave 0: the child is still running.
            if (r == 0)
                return WaitResult::TimedOut;
            if (errno != EINTR)
                return WaitResult::Failed;
        }
    }

    pid_t m_pid;
    bool m_reaped = false;
    int m_exitCode = 0;
};

// A descriptor that becomes readable when the process ends (Linux 5.3 and
// later); -1 where there is none.
int processDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    // The syscall gives -1 when it fails, which callers take as having no descriptor.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

#if KAVO_HAVE_X11
// Prefers the UTF-8 _NET_WM_NAME property, read up to 1024 32-bit units; when that read gives no
// data, the legacy name from XFetchName is used, and a window with neither gives an empty string.
std::string windowTitle(Display* dpy, Window w)
{
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Installed around the window walk so that a window vanishing mid-query makes that call fail
// instead of reaching Xlib's default handler, which ends the process.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
#endif

class PosixServices : public Services {
public:
    // $TMPDIR when set and non-empty, else /tmp, given a trailing '/' and then passed through
    // privateTempFolder, so a shared folder yields this user's own subfolder or an empty string.
    std::string tempFolder() override
    {
        const char* t = std::getenv("TMPDIR");
        std::string dir = t && *t ? t : "/tmp";
        if (dir.back() != '/')
            dir.push_back('/');
        return privateTempFolder(dir);
    }

    std::string systemFolder() override { return "/usr/lib"; }

    std::string currentDirectory() override
    {
        // getcwd fails, giving an empty result, when the path does not fit the buffer or the
        // folder has been removed.
        std::vector<char> buf(PATH_MAX + 1);
        if (!::getcwd(buf.data(), buf.size()))
            return {};
        return buf.data();
    }

    std::string ownProgramFile() override
    {
        std::vector<char> buf(PATH_MAX + 1);
        // readlink adds no terminator, so the count it returns bounds the string; any failure
        // gives an empty string.
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
    }

    std::size_t searchPath(const std::string& folder, const std::string& file, std::string* found,
                           std::size_t bufferSize) override
    {
        // Only a bare file name is looked for, since a '/' would reach outside `folder`. Example:
        // folder "/usr/bin" and file "ls" give "/usr/bin/ls", length 11.
        if (file.empty() || file.find('/') != std::string::npos)
            return 0;
        std::string path = folder;
        if (path.empty() || path.back() != '/')
            path.push_back('/');
        path += file;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return 0;
        // The path must fit together with a terminator: a bufferSize of 11 refuses the
        // 11-character "/usr/bin/ls", while 12 accepts it.
        if (path.size() + 1 > bufferSize)
            return 0;
        if (found)
            *found = path;
        return path.size();
    }

    std::unique_ptr<ChildProcess> startProgram(const std::string& path) override
    {
        struct stat st;
        // Only an existing regular file this user may execute is started; argv holds just the
        // path, so the program gets no parameters, and it inherits this process's environment.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
            return nullptr;
        pid_t pid;
        std::vector<char> arg0(path.begin(), path.end());
        arg0.push_back('\0');
        char* argv[] = {arg0.data(), nullptr};
        // A nonzero return means no child was made; the pid is used only after success.
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            return nullptr;
        return std::make_unique<PosixChild>(pid);
    }

    WaitResult waitForProgram(ChildProcess& child, int timeoutMs, int* exitCode) override
    {
        // The child must be one that startProgram made, since it is cast to PosixChild unchecked.
        auto& c = static_cast<PosixChild&>(child);
        // With a negative timeout this deadline is never looked at, so the loop runs until the
        // program ends.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The pause doubles from 200 µs through 400, 800, 1600 and 3200 to 6400 µs, then stays
        // there, because doubling stops once it reaches 5 ms.
        auto pause = std::chrono::microseconds(200);
        for (;;) {
            const WaitResult r = c.reap();
            if (r == WaitResult::Failed)
                return r;
            if (r == WaitResult::Exited)
                break;
            // The limit is checked only between polls, so a wait can pass it by up to one pause.
            if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
                return WaitResult::TimedOut;
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(5))
                pause *= 2;
        }
        if (exitCode)
            *exitCode = c.m_exitCode;
        return WaitResult::Exited;
    }

    WaitResult waitForProgramWithEvents(ChildProcess& child, int timeoutMs, int* exitCode) override
    {
        // Without a QCoreApplication there is no event loop to run, so this falls back to the
        // blocking poll.
        if (!QCoreApplication::instance())
            return waitForProgram(child, timeoutMs, exitCode);
        auto& c = static_cast<PosixChild&>(child);
        detail::EventWait wait(timeoutMs);
        // Finishes the wait on Exited or Failed; while the program runs it leaves the wait open
        // for the next notifier or timer signal.
        const auto look = [&] {
            const WaitResult r = c.reap();
            if (r != WaitResult::TimedOut)
                wait.finish(r);
        };
        // The process's descriptor tells when it ends; without one (an older
        // kernel) it is looked at every few milliseconds.
        const int fd = c.m_reaped ? -1 : processDescriptor(c.m_pid);
        WaitResult result;
        {
            // The notifier and timer live only in this block, so they are destroyed, and no
            // further look() can run, before fd is closed below.
            QSocketNotifier notifier(QSocketNotifier::Read);
            QTimer poll;
            if (fd >= 0) {
                notifier.setSocket(fd);
                QObject::connect(&notifier, &QSocketNotifier::activated, look);
                notifier.setEnabled(true);
            } else {
                QObject::connect(&poll, &QTimer::timeout, look);
                poll.start(5);
            }
            // Looked at once before the loop: a program that has already ended finishes the wait
            // here, and run() then returns without entering the loop.
            look();
            result = wait.run();
        }
        if (fd >= 0)
            ::close(fd);
        if (result == WaitResult::Exited && exitCode)
            *exitCode = c.m_exitCode;
        return result;
    }


    // With failIfExists, O_EXCL makes the open fail when `to` exists; otherwise an existing file
    // is truncated and keeps its mode, while a new one gets 0644 less the umask.
    bool copyFile(const std::string& from, const std::string& to, bool failIfExists) override
    {
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return false;
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
        int out = ::open(to.c_str(), flags, 0644);
        if (out < 0) {
            ::close(in);
            return false;
        }
        char buf[65536];
        bool ok = true;
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            // write may take fewer bytes than asked, so the rest of each read is written until
            // done; a zero or failing write ends the copy as failed.
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok)
                break;
        }
        ::close(in);
        // A failing close can report a write error the file system deferred, so it counts against
        // the result.
        if (::close(out) != 0)
            ok = false;
        return ok;
    }

    // Opens its own display connection for each call; gives false without DISPLAY, without X11
    // support, or when no window's title equals `title` exactly.
    bool topLevelWindowExists(const std::string& title) override
    {
#if KAVO_HAVE_X11
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return false;
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return false;
        auto oldHandler = XSetErrorHandler(ignoreXErrors);
        bool found = false;
        Window root = DefaultRootWindow(dpy);
        // The window manager's client list when there is one, else the
        // root's children and their children (frames hold the clients).
        Atom clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", True);
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The atom was looked up with only-if-exists set, so it is None when no client list was
        // ever created, and the tree walk is used instead.
        if (clientList != None &&
            XGetWindowProperty(dpy, root, clientList, 0, 65536, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data && count > 0) {
            auto* windows = reinterpret_cast<Window*>(data);
            for (unsigned long i = 0; i < count && !found; ++i)
                found = windowTitle(dpy, windows[i]) == title;
            XFree(data);
        } else {
            // A read that failed or gave no windows may still have returned data, which is freed
            // before the walk.
            if (data)
                XFree(data);
            Window r, parent, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(dpy, root, &r, &parent, &children, &n)) {
                for (unsigned int i = 0; i < n && !found; ++i) {
                    XWindowAttributes attrs;
                    // Unmapped children of the root are skipped. A mapped one is matched by its
                    // own title, else by the titles of its direct children, one level down.
                    if (!XGetWindowAttributes(dpy, children[i], &attrs) ||
                        attrs.map_state != IsViewable)
                        continue;
                    found = windowTitle(dpy, children[i]) == title;
                    Window r2, p2, *inner = nullptr;
                    unsigned int m = 0;
                    if (!found && XQueryTree(dpy, children[i], &r2, &p2, &inner, &m)) {
                        for (unsigned int j = 0; j < m && !found; ++j)
                            found = windowTitle(dpy, inner[j]) == title;
                    }
                    if (inner)
                        XFree(inner);
                }
                if (children)
                    XFree(children);
            }
        }
        // The previous error handler is put back before the connection closes.
        XSetErrorHandler(oldHandler);
        XCloseDisplay(dpy);
        return found;
#else
        (void)title;
        return false;
#endif
    }

    // platformId stays PlatformOther; a kernel release such as "6.8.0-45-generic" gives major 6
    // and minor 8, and a release sscanf cannot read leaves 0.
    OsVersion osVersion() override
    {
        OsVersion v;
        struct utsname u;
        if (::uname(&u) == 0)
            std::sscanf(u.release, "%d.%d", &v.major, &v.minor);
        return v;
    }

    std::uint16_t systemDefaultLangId() override
    {
        // The first of these that is set and non-empty decides, so LC_ALL="C" gives 0x0409 even
        // when LANG is "de_DE.UTF-8".
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(var);
            if (value && *value)
                return langIdFromLocale(value);
        }
        return 0x0409;
    }

    void beep(Beep) override
    {
        // The bell is written only when standard error is a terminal, so redirected output gets no
        // stray byte; a failed write is ignored.
        if (::isatty(2))
            (void)!::write(2, "\a", 1);
    }
};

}  // namespace

// Example: a "/tmp/" with mode 1777 owned by root gives "/tmp/kavo-1000/" for effective uid 1000,
// while a "/home/u/tmp/" owned by this user with mode 0755 is returned unchanged.
std::string privateTempFolder(const std::string& base)
{
    struct stat st;
    // A folder only this user (or root) may write to is used as it is.
    if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
        (st.st_uid == ::geteuid() || st.st_uid == 0))
        return base;
    // Others may write to it: only the sticky bit keeps them from taking
    // away or replacing what we make there.
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0)
        return {};
    const uid_t uid = ::geteuid();
    const std::string own = base + "kavo-" + std::to_string(uid);
    // An existing entry is accepted here and checked next, since mkdir does not say what is
    // already there.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Opened without following a link, then checked on the open folder.
    int fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    // A folder owned by another uid, such as one made in advance by someone else, is refused.
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    // Group or other bits on our own folder are cleared through the descriptor; a failing fchmod
    // refuses the folder.
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok ? own + "/" : std::string();
}

namespace {

// Owned by this user or root, and writable by no one else (a group write
// bit counts only when the group is this user's private group).
bool ownedByUsOrRoot(const struct stat& st)
{
    // Only the permission bits (07777) go to statusProtects, judged against the effective uid and
    // accountLookup().
    const FileStatus status{static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
                            static_cast<std::uint32_t>(st.st_mode & 07777)};
    return statusProtects(status, static_cast<std::uint32_t>(::geteuid()), accountLookup());
}

// Always succeeds: "/usr/bin/ls" gives "/usr/bin", "/ls" gives "/", and a bare "ls" gives ".".
bool folderOf(const std::string& path, std::string& folder)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        folder = ".";
    else
        folder = slash == 0 ? "/" : path.substr(0, slash);
    return true;
}

}  // namespace

bool ownedAndProtected(const std::string& path)
{
    std::string folder;
    struct stat st;
    // The folder it was found in, the file itself (through a link), and the
    // folder that really holds it.
    if (path.empty() || !folderOf(path, folder) || ::stat(folder.c_str(), &st) != 0 || !ownedByUsOrRoot(st))
        return false;
    // stat follows a link, so this checks the owner and mode of the file the path finally reaches.
    if (::stat(path.c_str(), &st) != 0 || !ownedByUsOrRoot(st))
        return false;
    // realpath resolves every link and each '.' or '..' part; when the result differs from `path`,
    // the folder that really holds the file must pass too, so a protected link into a writable
    // folder is refused.
    std::vector<char> real(PATH_MAX + 1);
    if (!::realpath(path.c_str(), real.data()))
        return false;
    const std::string target = real.data();
    // A path that is already canonical, such as "/usr/bin/ls", was fully checked above.
    if (target == path)
        return true;
    return folderOf(target, folder) && ::stat(folder.c_str(), &st) == 0 && ownedByUsOrRoot(st);
}

// One PosixServices for the whole run, made on first use.
Services& nativeServices()
{
    static PosixServices s;
    return s;
}

}  // namespace kavo::platform
#endif
