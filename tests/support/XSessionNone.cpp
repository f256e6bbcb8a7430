// The X session where there is no X server of ours (the Windows build under
// wine): never ready, so the tests of real X windows skip with the reason.
#include "tests/support/XSession.h"

namespace kavo::test {

XSession::XSession() : m_whyNot("no private X server with a window manager in the Windows build") {}
XSession::~XSession() = default;

unsigned long XSession::findWindow(const std::string&) { return 0; }
unsigned long XSession::waitForWindow(const std::string&, int) { return 0; }
int XSession::wmState(unsigned long) { return 0; }
unsigned long XSession::activeWindow() { return 0; }
std::vector<unsigned long> XSession::stacking() { return {}; }
Rect XSession::frame(unsigned long) { return {}; }
Rect XSession::screen() { return {}; }
void XSession::iconify(unsigned long) {}
void XSession::close(unsigned long) {}
bool XSession::key(const std::string&) { return false; }
bool XSession::startServer() { return false; }
pid_t XSession::spawn(const std::vector<std::string>&, int) { return -1; }

}  // namespace kavo::test
