/*
 * Finds the peer servers' unpacked folder and the path of a program below its usr/sbin.
 */
#include "tests/support/Peers.h"

#include <QByteArray>

#include <filesystem>
#include <stdexcept>

#ifndef KAVO_PEERS_DIR
#error "KAVO_PEERS_DIR: the build folder's peers/, set by tests/CMakeLists.txt"
#endif

namespace kavo::test {

std::string peersDir()
{
    // An empty variable counts as unset and falls back to the build's compiled-in folder.
    const QByteArray set = qgetenv("KAVO_PEERS_DIR");
    return set.isEmpty() ? std::string(KAVO_PEERS_DIR) : set.toStdString();
}

std::string peerProgram(const std::string& name)
{
    namespace fs = std::filesystem;
    const std::string dir = peersDir();
    const fs::path program = fs::path(dir) / "usr" / "sbin" / name;
    std::error_code ec;
    // The error code keeps a missing or unreadable path from throwing a filesystem error, so only
    // the message naming the unpack command is thrown.
    if (!fs::is_regular_file(program, ec))
        throw std::runtime_error(name + " is not unpacked in " + dir + ": run scripts/peers " +
                                 fs::path(dir).parent_path().string() + " (scripts/test does)");
    return program.string();
}

}  // namespace kavo::test
