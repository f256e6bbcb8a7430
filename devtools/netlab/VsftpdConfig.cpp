#include "devtools/netlab/VsftpdConfig.h"

#include "common/PathText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef _WIN32
#include <csignal>
#endif

namespace kavo::test {

std::string vsftpdConfig(const std::string& root, const std::string& address, int port,
                         const std::string& emptyFolder, const std::vector<std::string>& extra)
{
    std::string out = "listen=YES\nlisten_ipv6=NO\nlisten_address=" + address +
                      "\nlisten_port=" + std::to_string(port) +
                      "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" + root +
                      "\nlocal_enable=NO\nwrite_enable=NO\nanon_upload_enable=NO\nanon_mkdir_write_enable=NO\n"
                      "dirmessage_enable=NO\nconnect_from_port_20=NO\nport_enable=YES\npasv_enable=YES\n"
                      "seccomp_sandbox=NO\nsecure_chroot_dir=" +
                      emptyFolder +
                      "\nxferlog_enable=NO\n"
                      // Not the ftp user Debian's package adds: the tests' vsftpd is
                      // unpacked, not installed. Anonymous sessions take a user's identity
                      // and first enter its home, which base-passwd's daemon has (nobody's
                      // does not exist); the unprivileged helper runs as nobody.
                      "ftp_username=daemon\nnopriv_user=nobody\n";
    for (const auto& line : extra)
        out += line + "\n";
    return out;
}

std::string writeVsftpdConfig(const std::string& folder, const std::string& root, const std::string& address,
                              int port, const std::vector<std::string>& extra)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder + "/empty");
    const std::string path = folder + "/vsftpd.conf";
    std::ofstream out(kavo::pathFromUtf8(path));
    out << vsftpdConfig(root, address, port, folder + "/empty", extra);
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    return path;
}

void endVsftpdSessions(const std::string& conf)
{
#ifndef _WIN32
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Proc files have no size; a process that ends while its file is
        // read makes the read fail (ESRCH), which the stream throws.
        std::string cmdline;
        try {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        // Started by name or by its full path.
        const std::string program = kavo::utf8FromPath(kavo::pathFromUtf8(cmdline.substr(0, cmdline.find('\0'))).filename());
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (program == "vsftpd" && cmdline.find(conf) != std::string::npos)
            ::kill(std::stoi(pid), SIGKILL);
    }
#else
    (void)conf;
#endif
}

}  // namespace kavo::test
