/*
 * Writes a vsftpd configuration for a foreground, anonymous, read-only FTP server on one IPv4
 * address and port, serving root, and returns the config file's path. The extra lines are appended
 * verbatim after the fixed settings.
 */
#include "VsftpdConfig.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kavo::test {

std::string writeVsftpdConfig(const std::string& folder, const std::string& root, const std::string& address,
                              int port, const std::vector<std::string>& extra)
{
    namespace fs = std::filesystem;
    // The empty folder that secure_chroot_dir names is made first, below folder.
    fs::create_directories(folder + "/empty");
    const std::string path = folder + "/vsftpd.conf";
    std::ofstream out(path);
    out << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << address << "\nlisten_port=" << port
        << "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" << root
        << "\nlocal_enable=NO\nwrite_enable=NO\nanon_upload_enable=NO\nanon_mkdir_write_enable=NO\n"
           "dirmessage_enable=NO\nconnect_from_port_20=NO\nport_enable=YES\npasv_enable=YES\n"
           "seccomp_sandbox=NO\nsecure_chroot_dir="
        << folder << "/empty\nxferlog_enable=NO\n";
    for (const auto& line : extra)
        out << line << "\n";
    // flush returns the stream, whose false state reports a failed open or write before the path
    // is handed out.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace kavo::test
