// The servers the tests run as peers (vsftpd, in.tftpd, snmpd, ftp-proxy):
// unpacked from Debian's packages into the build folder by scripts/peers,
// never installed on this machine. The tests take them from there only, never
// from the PATH, so a copy the machine happens to have plays no part.
#pragma once

#include <string>

namespace kavo::test {

// The folder they are unpacked into: KAVO_PEERS_DIR when set, else the
// build folder's peers/.
std::string peersDir();

// The full path of the unpacked server `name` ("vsftpd", "snmpd", ...);
// throws std::runtime_error naming the command that unpacks it when it is
// not there, so that the test fails with that message.
std::string peerProgram(const std::string& name);

}  // namespace kavo::test
