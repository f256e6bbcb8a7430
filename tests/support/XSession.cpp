/*
 * Runs a private X display for tests: Xvfb on a free display number, with openbox as window
 * manager. Xlib is used to read window lists, titles, frames and focus, and xdotool child
 * processes activate windows and send keys. The constructor checks the tools, starts the server,
 * opens the display and waits for the manager; on failure m_whyNot holds the reason and m_dpy
 * stays unset. Each child gets this session's DISPLAY. caughtUp's _NET_WM_PING round trip is how
 * activate and keyboard learn that a program has handled what was sent before it.
 */
#include "tests/support/XSession.h"

#include "tests/support/TestEnv.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kavo::test {

namespace {

bool onPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // PATH is split on ':' and each folder is tested for an executable tool; an empty entry tests
    // "/tool". A missing PATH falls back to /usr/bin:/bin.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        if (::access((dirs.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Installed as the Xlib error handler, so a request on a window that has gone returns instead of
// ending the process, which Xlib's default handler does.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

std::vector<unsigned long> windowList(Display* dpy, Window w, const char* property)
{
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // Up to 65536 items of any type are read. Xlib hands format-32 data as an array of longs, so
    // the items are read as unsigned long. A missing property gives an empty list.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 65536, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
        XFree(data);
    }
    return out;
}

std::string title(Display* dpy, Window w)
{
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string t;
    // _NET_WM_NAME is read as UTF8_STRING, up to 1024 units; a window without it has an empty
    // title.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        t.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return t;
}

void clientMessage(Display* dpy, Window w, const char* type, std::initializer_list<long> data)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, type, False);
    e.xclient.format = 32;
    int i = 0;
    for (long d : data)
        e.xclient.data.l[i++] = d;
    // Sent to the root window with the substructure masks, the way window manager requests travel.
    // Each data value fills the next of the message's five longs.
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

}  // namespace

pid_t XSession::spawn(const std::vector<std::string>& argv, int passFd)
{
    std::vector<std::string> env;
    // The child inherits this environment, with any DISPLAY replaced by this session's.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (!m_display.empty())
        env.push_back("DISPLAY=" + m_display);
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null. passFd, when given, becomes the child's
    // descriptor 3, which is what Xvfb's -displayfd 3 writes to.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (passFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0]; any failure leaves pid -1.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool XSession::startServer()
{
    const std::vector<std::string> common = {"-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
    // KAVO_TEST_DISPLAYS as "N" or "N-M" limits the numbers tried, and when sscanf reads one
    // number the range is that number alone. "5-7" tries :5, :6 and :7, skipping those with a lock
    // file or socket; text without a number tries none and fails.
    if (const char* range = std::getenv("KAVO_TEST_DISPLAYS")) {
        int first = 0, last = -1;
        if (std::sscanf(range, "%d-%d", &first, &last) == 1)
            last = first;
        for (int n = first; n <= last; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") || std::filesystem::exists(socket))
                continue;
            std::vector<std::string> argv = {"Xvfb", ":" + std::to_string(n)};
            argv.insert(argv.end(), common.begin(), common.end());
            m_server = spawn(argv);
            if (m_server < 0)
                return false;
            // Up means the socket appeared while Xvfb is still alive; a nonzero waitpid means Xvfb
            // has exited.
            bool up = waitUntil(
                [&] { return std::filesystem::exists(socket) || ::waitpid(m_server, nullptr, WNOHANG) != 0; }, 5000);
            if (up && ::waitpid(m_server, nullptr, WNOHANG) == 0) {
                m_display = ":" + std::to_string(n);
                return true;
            }
            m_server = -1;  // that number was taken after all: the next one
        }
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // Without a range Xvfb picks the number itself and writes it, with a newline, to descriptor 3,
    // the pipe's write end.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "3"};
    argv.insert(argv.end(), common.begin(), common.end());
    m_server = spawn(argv, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The parent closed its copy of the write end, so read sees end of file if Xvfb dies. Reading
    // stops at a newline or after a 10 s poll without data: "12\n" gives display ":12".
    while (m_server > 0 && number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Without a newline there is no number; m_server is kept so that the destructor still ends the
    // server.
    if (number.empty() || number.find('\n') == std::string::npos)
        return false;
    m_display = ":" + number.substr(0, number.find('\n'));
    return true;
}

XSession::XSession()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool"}) {
        // Each missing tool sets m_whyNot and stops here, leaving m_dpy null.
        if (!onPath(tool)) {
            m_whyNot = std::string(tool) + " is not installed (scripts/setup --tests installs it)";
            return;
        }
    }
    if (!startServer()) {
        m_whyNot = "no X display could be started";
        return;
    }
    Display* dpy = nullptr;
    // The server may take connections a little after its socket appears, so opening is retried for
    // up to 5 s.
    waitUntil([&] { return (dpy = XOpenDisplay(m_display.c_str())) != nullptr; }, 5000);
    if (!dpy) {
        m_whyNot = "cannot open display " + m_display;
        return;
    }
    XSetErrorHandler(ignoreErrors);
    m_wm = spawn({"openbox", "--sm-disable"});
    // openbox counts as running once the root window has _NET_SUPPORTING_WM_CHECK, which a window
    // manager following the window manager hints sets.
    const bool managed = waitUntil(
        [&] { return !windowList(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK").empty(); },
        10000);
    if (!managed) {
        XCloseDisplay(dpy);
        m_whyNot = "the window manager did not start";
        return;
    }
    // m_dpy is set only when every step succeeded; the destructor closes it.
    m_dpy = dpy;
}

XSession::~XSession()
{
    if (m_dpy)
        XCloseDisplay(m_dpy);
    // The window manager is ended before the server. Each gets SIGTERM, then up to 3 s, then
    // SIGKILL, and is reaped either way.
    for (pid_t pid : {m_wm, m_server}) {
        if (pid <= 0)
            continue;
        ::kill(pid, SIGTERM);
        if (!waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 3000)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

unsigned long XSession::findWindow(const std::string& wanted)
{
    // Only managed windows, those in the manager's _NET_CLIENT_LIST, are searched, by exact title;
    // 0 means none matched.
    for (unsigned long w : windowList(m_dpy, DefaultRootWindow(m_dpy), "_NET_CLIENT_LIST"))
        if (title(m_dpy, w) == wanted)
            return w;
    return 0;
}

unsigned long XSession::waitForWindow(const std::string& wanted, int ms)
{
    unsigned long w = 0;
    // Returns 0 when no such window appeared within ms.
    waitUntil([&] { return (w = findWindow(wanted)) != 0; }, ms);
    return w;
}

int XSession::wmState(unsigned long window)
{
    std::vector<unsigned long> state = windowList(m_dpy, window, "WM_STATE");
    // The first item of WM_STATE, for example 1 for a normal window or 3 for an iconic one; 0 when
    // the window has no such property.
    return state.empty() ? 0 : static_cast<int>(state[0]);
}

unsigned long XSession::activeWindow()
{
    std::vector<unsigned long> active = windowList(m_dpy, DefaultRootWindow(m_dpy), "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
}

std::vector<unsigned long> XSession::stacking()
{
    // Ordered from bottom to top, as the window manager keeps it.
    return windowList(m_dpy, DefaultRootWindow(m_dpy), "_NET_CLIENT_LIST_STACKING");
}

Rect XSession::frame(unsigned long window)
{
    XWindowAttributes a{};
    XGetWindowAttributes(m_dpy, window, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(m_dpy, window, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child);
    std::vector<unsigned long> e = windowList(m_dpy, window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
    // Without _NET_FRAME_EXTENTS the frame is the client window itself.
    if (e.size() != 4)
        e = {0, 0, 0, 0};
    const int left = int(e[0]), right = int(e[1]), top = int(e[2]), bottom = int(e[3]);
    // The client's root position minus the left and top extents gives the frame's corner, and
    // width and height gain both sides. A 400x300 client at (110,130) with extents 10,10,30,10
    // gives {100,100,420,340}.
    return {x - left, y - top, a.width + left + right, a.height + top + bottom};
}

Rect XSession::screen()
{
    return {0, 0, DisplayWidth(m_dpy, DefaultScreen(m_dpy)), DisplayHeight(m_dpy, DefaultScreen(m_dpy))};
}

void XSession::iconify(unsigned long window)
{
    XIconifyWindow(m_dpy, window, DefaultScreen(m_dpy));
    XFlush(m_dpy);
}

void XSession::close(unsigned long window)
{
    // As the close box does: the window manager asks the program to close it.
    clientMessage(m_dpy, window, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
}

bool XSession::runs(const std::vector<std::string>& argv)
{
    pid_t pid = spawn(argv);
    int status = 0;
    // True only when the child started and exited normally with 0; the wait has no limit.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool XSession::xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runs(argv);
}

bool XSession::key(const std::string& keys)
{
    // --clearmodifiers keeps held modifier keys from changing the keys sent.
    return xdotool({"key", "--clearmodifiers", keys});
}

bool XSession::focusWithin(unsigned long window)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_dpy, &focus, &revert);
    const Window root = DefaultRootWindow(m_dpy);
    // The climb goes from the focused X window up through its parents, so focus on any window
    // inside window counts. Focus None (0), PointerRoot or the root ends the climb with false.
    while (focus != 0 && focus != PointerRoot && focus != root) {
        if (focus == window)
            return true;
        Window parentOf = 0, rootOf = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_dpy, focus, &rootOf, &parentOf, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parentOf;
    }
    return false;
}

bool XSession::caughtUp(unsigned long window, int ms)
{
    const Atom protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
    Atom* taken = nullptr;
    int count = 0;
    bool pings = false;
    // A ping goes only to a window that lists _NET_WM_PING in its WM_PROTOCOLS.
    if (XGetWMProtocols(m_dpy, window, &taken, &count) && taken) {
        pings = std::find(taken, taken + count, ping) != taken + count;
        XFree(taken);
    }
    if (!pings) {
        // Nothing tells when such a program has read its events: it gets
        // the time that was enough before.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }
    // The answer goes to the root window, for those who listen there to its
    // structure (Qt) or its children's (wine): listen to both meanwhile.
    const Window root = DefaultRootWindow(m_dpy);
    XSelectInput(m_dpy, root, StructureNotifyMask | SubstructureNotifyMask);
    // m_pings makes each stamp new, so an answer to an earlier ping that timed out cannot end this
    // wait.
    const long stamp = 0x4b000000L + ++m_pings;  // ours, told apart from the window manager's pings
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(window);
    // Sent to the window itself with no event mask, so only its owner gets it; the program answers
    // by sending it on to the root.
    XSendEvent(m_dpy, window, False, NoEventMask, &e);
    XFlush(m_dpy);
    bool answered = false;  // once read, the answer is gone from the queue
    waitUntil(
        [&] {
            while (!answered && XPending(m_dpy) > 0) {
                XEvent r;
                XNextEvent(m_dpy, &r);
                if (r.type == ClientMessage && r.xclient.message_type == protocols &&
                    r.xclient.data.l[0] == static_cast<long>(ping) && r.xclient.data.l[1] == stamp)
                    answered = true;
            }
            return answered;
        },
        ms);
    XSelectInput(m_dpy, root, NoEventMask);
    // Passing True also discards every other queued event, and while the ping was out those were
    // only the root notices selected here.
    XSync(m_dpy, True);  // drops what the root window reported meanwhile
    return answered;
}

bool XSession::activate(unsigned long window, int ms)
{
    // The window manager may give the focus to a dialog the window owns
    // (one modal to it): the keys then go there, as they would for a user.
    const auto ownedBy = [&](unsigned long w) {
        // WM_TRANSIENT_FOR is followed from the active window for up to 8 steps; reaching window
        // means it, or a dialog it owns, is active. The limit also ends a cycle of owners.
        for (int depth = 0; w != 0 && depth < 8; ++depth) {
            if (w == window)
                return true;
            Window owner = 0;
            if (!XGetTransientForHint(m_dpy, w, &owner))
                return false;
            w = owner;
        }
        return false;
    };
    unsigned long active = 0;
    const auto focused = [&] {
        active = activeWindow();
        return active != 0 && ownedBy(active) && focusWithin(active);
    };
    // xdotool is asked only when the window is not focused already; its exit status is not used,
    // since waitUntil checks the real state.
    if (!focused())
        xdotool({"windowactivate", std::to_string(window)});
    if (!waitUntil(focused, ms))
        return false;
    // The ping goes to the window that now holds the focus, which may be the owned dialog.
    return caughtUp(active, ms);
}

bool XSession::press(unsigned long window, const std::string& keys)
{
    // Activation may take up to 10 s; the keys then go to whatever holds the focus.
    return activate(window, 10000) && key(keys);
}

bool XSession::type(const std::string& text)
{
    // xdotool waits 30 ms between characters.
    return xdotool({"type", "--clearmodifiers", "--delay", "30", "--", text});
}

bool XSession::keyboard(const std::string& layout)
{
    // setxkbmap comes with the X server (xkb's utilities).
    if (!runs({"setxkbmap", layout}))
        return false;
    // The server's keyboard is the layout's once its rules name it (what
    // setxkbmap -query shows): rules, model, layout, variant, options.
    const auto layoutNow = [&] {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string names;
        // _XKB_RULES_NAMES holds NUL-separated strings, and the third is the layout:
        // "evdev\0pc105\0de\0\0" gives "de".
        if (XGetWindowProperty(m_dpy, DefaultRootWindow(m_dpy), XInternAtom(m_dpy, "_XKB_RULES_NAMES", False), 0,
                               1024, False, XA_STRING, &type, &format, &count, &after, &data) == Success &&
            data) {
            names.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        std::vector<std::string> fields;
        for (std::size_t start = 0; start <= names.size();) {
            std::size_t end = names.find('\0', start);
            if (end == std::string::npos)
                end = names.size();
            fields.push_back(names.substr(start, end - start));
            start = end + 1;
        }
        return fields.size() > 2 ? fields[2] : std::string();
    };
    if (!waitUntil([&] { return layoutNow() == layout; }, 5000))
        return false;
    // The programs read the new map when its notice reaches them: the one
    // with the focus has once it answers a ping sent after it (press() does
    // the same for the window it activates).
    const unsigned long active = activeWindow();
    // With no active window there is nothing to ping, and the switch counts as done.
    return active == 0 || caughtUp(active, 10000);
}

}  // namespace kavo::test
