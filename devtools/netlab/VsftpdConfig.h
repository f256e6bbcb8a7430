// The configuration of the real vsftpd that the tests start: anonymous
// reading of one folder, in the foreground, both data connection modes.
#pragma once

#include <string>
#include <vector>

namespace kavo::test {

// The configuration for anonymous reading of `root` on address:port, in the
// foreground, in both data connection modes; `emptyFolder` is the empty
// folder vsftpd wants (secure_chroot_dir). `extra` lines ("name=value")
// follow and win over the defaults, as vsftpd takes the last line of a name.
std::string vsftpdConfig(const std::string& root, const std::string& address, int port,
                         const std::string& emptyFolder, const std::vector<std::string>& extra = {});

// Writes `folder`/vsftpd.conf (and the empty folder vsftpd wants) for
// anonymous reading of `root` on address:port; gives the file's path.
// `extra` lines ("name=value") follow and win over the defaults, as vsftpd
// takes the last line of a name ("pasv_enable=NO" for active mode only).
// vsftpd serves anonymous users as an unprivileged user (daemon), shut into
// `root`: the folders there must be open to all.
std::string writeVsftpdConfig(const std::string& folder, const std::string& root, const std::string& address,
                              int port, const std::vector<std::string>& extra = {});

// vsftpd leaves a session process per connection that outlives its
// listener (and the lab the listener ran in): ends, by their process ids,
// the vsftpd processes started with the configuration file `conf`.
void endVsftpdSessions(const std::string& conf);

}  // namespace kavo::test
