// A private X display (Xvfb) with a window manager (openbox) for tests that
// need real windows: minimising, activation, window frames, the keyboard.
// The display number comes from KAVO_TEST_DISPLAYS ("80-83": the first one
// free), else Xvfb picks a free one itself.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _XDisplay Display;

namespace kavo::test {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Whether the display and the window manager run; why not when not.
    bool ready() const { return m_dpy != nullptr; }
    const std::string& whyNot() const { return m_whyNot; }
    const std::string& display() const { return m_display; }  // ":N"

    // The client window with exactly this title (0 when none), and waiting for one.
    unsigned long findWindow(const std::string& title);
    unsigned long waitForWindow(const std::string& title, int ms);

    // WM_STATE: 1 normal, 3 iconic, 0 none.
    int wmState(unsigned long window);
    unsigned long activeWindow();
    // The client windows from bottom to top.
    std::vector<unsigned long> stacking();
    // The window's frame as the window manager draws it, and the screen.
    Rect frame(unsigned long window);
    Rect screen();

    // Asks the window manager, as its buttons would.
    void iconify(unsigned long window);
    void close(unsigned long window);
    // Presses keys on the keyboard (xdotool's names, "Escape", "alt+n").
    bool key(const std::string& keys);
    // Activates the window, as a click on it would, then presses the keys
    // once it has the focus and its program has seen that (false when not
    // within 10 s).
    bool press(unsigned long window, const std::string& keys);
    // Types the text, character by character, into the focused window.
    bool type(const std::string& text);
    // Makes the keyboard one of this layout ("us", "ru": setxkbmap's names),
    // as a user switches the keyboard's language. Programs under wine take
    // the new layout as Windows does a change of input language. Returns
    // once the server has the layout and the focused program has read it.
    bool keyboard(const std::string& layout);

private:
    bool startServer();
    pid_t spawn(const std::vector<std::string>& argv, int passFd = -1);
    // Runs a program on the display; true when it ends with 0.
    bool runs(const std::vector<std::string>& argv);
    bool xdotool(const std::vector<std::string>& arguments);
    // Activates the window and waits until it (or a dialog it owns) has the
    // keyboard focus and its program has seen that; false after `ms`.
    bool activate(unsigned long window, int ms);
    // Whether the X input focus is on the window or inside it.
    bool focusWithin(unsigned long window);
    // Waits until the program of the window answers a ping (_NET_WM_PING):
    // it has then handled every event the X server sent it before (the
    // focus, a new keyboard map), so keys pressed now find it in that state.
    bool caughtUp(unsigned long window, int ms);

    Display* m_dpy = nullptr;
    std::string m_display, m_whyNot;
    pid_t m_server = -1, m_wm = -1;
    long m_pings = 0;
};

}  // namespace kavo::test
