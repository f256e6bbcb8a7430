// The wizard in the PC host of a lab of network namespaces, with the real
// Beaconry and Flashpost beside it and ap-sim as the access point.
//
// One test runs twice: on this machine it builds the lab and starts the
// peers, then runs itself again (the same test binary and filter) inside the
// PC namespace under "ip netns exec"; there WizardLab::inPc() is true and
// the test drives the wizard through its widgets. The run inside inherits
// this run's environment (so the same private registry and temporary
// folder: create IsolatedEnv before runInPc, and never inside; its machine
// folder is bound over the fixed one in a mount namespace of the run's own),
// and starts in the folder of the built programs, so the wizard finds Beaconry and
// Flashpost there. While it runs, a watcher closes each Flashpost once its
// status line shows a result (Flashpost waits for its user).
//
//   TEST(MyLab, Something) {
//       if (WizardLab::inPc()) { /* drive TFormMain; EXPECT_... */ return; }
//       if (auto why = NetLab::skipReason(); !why.empty()) GTEST_SKIP() << why;
//       IsolatedEnv env;
//       WizardLab lab;                 // hosts "pc" and "ap"
//       lab.startAp("KAVO-AP-510 Ver:1.3.0c");   // back on 1.4.00 after the upgrade
//       auto run = lab.runInPc();      // the body above, inside the PC host
//       EXPECT_EQ(run.exitCode, 0) << run.err;
//       EXPECT_EQ(readFile(lab.image()), firmware);
//   }
//
// More hosts (an update server with vsftpd, say) go on lab.net() before
// runInPc; lab.net().writeHosts("pc", ...) maps names inside the PC host.
#pragma once

#include "devtools/netlab/NetLab.h"

#include <functional>
#include <string>
#include <vector>

namespace kavo::test {

class WizardLab {
public:
    static constexpr const char* kPcAddress = "10.77.0.1";
    static constexpr const char* kApAddress = "10.77.0.11";

    // Whether this process is the run inside the PC host.
    static bool inPc();

    WizardLab();  // hosts "pc" and "ap"; needs root (check NetLab::skipReason first)
    ~WizardLab();

    NetLab& net() { return m_net; }

    // The AP's restart after a valid image: a while after the uploader's
    // flash wait (6000 ms) has ended, so that the wizard sees it answer on
    // the old version, then fall silent (longer than one period of its
    // gets), then answer again.
    static constexpr int kRebootAfterMs = 7000;
    static constexpr int kRebootMs = 2500;
    // The version it comes back with unless told otherwise: a1400.zip's.
    static constexpr const char* kNextVersion = "1.4.00";

    // ap-sim ap on the AP host: the whole AP at kApAddress, answering SNMP
    // with `description` and storing the image it receives in image(); after
    // a valid image it restarts (above) and comes back on kNextVersion,
    // unless `apOptions` say otherwise (--next-version, --stays-old,
    // --never-back) or add faults (--error-on wrq). Waits until it listens.
    void startAp(const std::string& description, const std::vector<std::string>& apOptions = {});
    // Ends the AP started last (to start another, on a version of its own).
    void stopAp();
    std::string image() const { return m_image; }
    // ap-sim's output: its report lines per transfer (the JSON ones with
    // "valid") and per restart ("event").
    std::string apReport() const;

    struct PcRun {
        int exitCode = -1;  // the test binary's; -1 when it did not end in time
        std::string out, err;
        std::vector<std::string> flashpostResults;  // the result each closed Flashpost showed
    };
    // Runs the current test again inside the PC host and waits for it.
    // `environment` adds NAME=VALUE pairs (QT_QPA_PLATFORM=xcb, DISPLAY=...).
    PcRun runInPc(int timeoutMs = 180000, const std::vector<std::string>& environment = {});

    // Called with Flashpost's process id and its result text just before the
    // watcher closes it (a test may take a picture of the screen here).
    std::function<void(long pid, const std::string& result)> beforeClosingFlashpost;
    // How long a Flashpost may run without showing a result before it is closed.
    int flashpostLimitMs = 90000;

private:
    NetLab m_net;
    std::string m_image;
    int m_ap = -1;
};

// A picture of the whole screen, KAVO_SCREENSHOT_DIR/<name>.png, when that
// variable names a folder and DISPLAY a display (import from imagemagick);
// whether one was taken.
bool screenshot(const std::string& name);

// The status texts Flashpost shows while an upload is still on its way;
// any other status is its result.
bool flashpostStillWorking(const std::string& status);

}  // namespace kavo::test
