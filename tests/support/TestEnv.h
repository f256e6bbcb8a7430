// A private registry, temporary folder, config and runtime folders for one test, so
// tests never touch the user's own store and can run side by side. The
// machine folder (the HKEY_LOCAL_MACHINE store and the machine's keys) is
// moved for this process only, through the registry's in-process seam: a
// program the test starts reads the fixed folder, unless it runs in a mount
// namespace of its own (inMachineNamespace).
#pragma once

#include "tests/support/PosixCompat.h"

#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

namespace kavo::test {

class IsolatedEnv {
public:
    IsolatedEnv();
    ~IsolatedEnv();
    IsolatedEnv(const IsolatedEnv&) = delete;
    IsolatedEnv& operator=(const IsolatedEnv&) = delete;

    const std::string& root() const { return m_root; }       // removed at the end
    std::string tempFolder() const { return m_root + "/tmp/"; }  // $TMPDIR, with separator
    std::string userStore() const;                           // the CurrentUser store file
    std::string runtimeFolder() const;                       // $XDG_RUNTIME_DIR (POSIX), mode 0700
    std::string machineFolder() const;                       // this test's machine folder (POSIX)
    std::string machineStore() const;                        // the LocalMachine store file

    // Writes a file below root (folders made), gives its full path.
    std::string writeFile(const std::string& relative, const std::string& content) const;

private:
    std::string m_root;
    std::vector<std::pair<std::string, std::string>> m_saved;  // name, old value ("\x01" unset)
};

// The machine folder is fixed when the programs are built: a program a test
// starts gets a folder of the test's own in its place through a private
// mount namespace (root only; tests skip without it). The command run in a
// new mount namespace with `source` bound over the built-in machine folder
// (made empty on this machine when missing: the mount point), or over
// its parent folder with `overParent` (so that the program finds no machine
// folder and makes it itself). Nothing of it is seen outside.
std::vector<std::string> inMachineNamespace(const std::string& source, const std::vector<std::string>& command,
                                            bool overParent = false);
// Why such a test cannot run here; empty when it can.
std::string machineNamespaceSkipReason();

// Whether this Windows program runs under wine (never on POSIX). Wine binds
// a socket to another loopback address (127.0.0.x) as to the any address:
// tests that tell senders apart by their loopback address skip there.
bool underWine();
// The Unix path of a path of this Windows program under wine, through the
// drive mapping of its prefix (Z:\tmp\x is /tmp/x); empty when not under
// wine or when the path lies on no mapped drive. On POSIX the path itself.
std::string wineUnixPath(const std::string& path);

inline constexpr const char* kWineLoopbackSkip =
    "under wine a socket bound to 127.0.0.x sends from 127.0.0.1, so the agents are not told apart";

// A host name that resolves nowhere and that no name server is ever asked
// about (its first label is longer than the 63 characters names may have):
// tests of "host not found" send no query out of this machine.
inline const std::string kUnresolvableHost = std::string(64, 'x') + ".invalid";

// The folder of the built programs (build/bin), from KAVO_BIN_DIR, which
// ctest sets; throws when it is not set.
std::string binDir();

// Puts a copy of the built program `name` (in binDir, the suffix added) at
// `path`: a copy, since the Windows build makes no symbolic links. On
// Windows the copy finds the DLLs it loads through PATH, which gets binDir.
void placeProgram(const std::string& name, const std::string& path);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Waits up to `ms` for `text` to appear in the file (a background command's
// log); whether it did.
bool waitForText(const std::string& file, const std::string& text, int ms);

// Polls `done` for up to `ms`, running this thread's Qt events meanwhile
// (when there is an application object); whether it came true.
bool waitUntil(const std::function<bool()>& done, int ms);
// Runs the Qt events for `ms`.
void spin(int ms);

// A loopback port that was free for both TCP and UDP a moment ago.
quint16 freePort();

// `size` bytes of a fixed pseudo-random sequence (the same for the same seed).
std::string randomBytes(std::size_t size, unsigned seed);

}  // namespace kavo::test
