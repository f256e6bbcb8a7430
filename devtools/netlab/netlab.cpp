// netlab: the lab harness of the tests as a command, for the scripts
// (scripts/lib.sh), so that the shell and the C++ tests build their labs
// one way. Each run does one step on a lab that outlives it; the lab is
// named by its tag ("kv", a letter and the process id of the script that
// owns it, "kvd1234"), and its namespaces by "<tag>-<host>".
#include "devtools/netlab/NetLab.h"
#include "devtools/netlab/VsftpdConfig.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

using kavo::test::NetLab;

constexpr const char* kUsage =
    "usage:\n"
    "  netlab sweep                      remove the labs of processes that no longer run\n"
    "  netlab create TAG                 a lab: the switch namespace TAG-sw, the segment \"lan\"\n"
    "  netlab segment TAG SEGMENT        another segment (a bridge of its own)\n"
    "  netlab host TAG NAME ADDRESS [--no-default-route] [--segment SEGMENT]\n"
    "                                    the namespace TAG-NAME, eth0 on the segment with ADDRESS/24,\n"
    "                                    the default route through it unless told otherwise\n"
    "  netlab link TAG NAME SEGMENT ADDRESS\n"
    "                                    another link of a host (eth1, ...)\n"
    "  netlab hosts-file TAG NAME LINE...\n"
    "                                    /etc/netns/TAG-NAME/hosts\n"
    "  netlab remove TAG                 end every process in the lab, remove its namespaces and files\n"
    "  netlab vsftpd-conf ROOT ADDRESS PORT EMPTY-FOLDER [LINE...]\n"
    "                                    print a vsftpd configuration: anonymous reading of ROOT on\n"
    "                                    ADDRESS:PORT, in the foreground; LINEs (name=value) follow\n";

int usage()
{
    std::cerr << kUsage;
    // Exit code 2 marks wrong usage, apart from 1, which main gives for a step that threw.
    return 2;
}

// Dispatches on the verb and the exact argument count; a known verb with the wrong count falls
// through to usage, so "create" with two tags gives 2 and does nothing.
int run(const std::vector<std::string>& a)
{
    if (a.empty())
        return usage();
    const std::string& verb = a[0];
    const std::size_t n = a.size();
    if (verb == "sweep" && n == 1) {
        NetLab::sweep();
    } else if (verb == "create" && n == 2) {
        // The lab is made here and left standing when the object goes at the end of this block;
        // later runs find it again by its tag.
        NetLab lab(a[1], NetLab::Standing::Create);
    } else if (verb == "segment" && n == 3) {
        // Find reads the segments, hosts and links back from the system, so each step builds on
        // what earlier runs made.
        NetLab(a[1], NetLab::Standing::Find).addSegment(a[2]);
    } else if (verb == "host" && n >= 4) {
        // The segment is lan until "--segment" says otherwise, and the prefix length is given as
        // 24.
        NetLab::Link link{NetLab::kLan, a[3], 24};
        bool defaultRoute = true;
        for (std::size_t i = 4; i < n; ++i) {
            if (a[i] == "--no-default-route")
                defaultRoute = false;
            else if (a[i] == "--segment" && i + 1 < n)
                link.segment = a[++i];
            else
                return usage();
        }
        // Index 0 names the one link, eth0, as the carrier of the default route.
        NetLab(a[1], NetLab::Standing::Find).addHost(a[2], {link}, defaultRoute ? 0 : NetLab::kNoDefaultRoute);
    } else if (verb == "link" && n == 5) {
        NetLab(a[1], NetLab::Standing::Find).addLink(a[2], {a[3], a[4], 24});
    } else if (verb == "hosts-file" && n >= 3) {
        std::string content;
        // Each argument after the host becomes one line of the hosts file, each ended by a
        // newline.
        for (std::size_t i = 3; i < n; ++i)
            content += a[i] + "\n";
        NetLab(a[1], NetLab::Standing::Find).writeHosts(a[2], content);
    } else if (verb == "remove" && n == 2) {
        // removeTag works from the tag alone, without finding the lab whole, so it also clears a
        // lab that was only partly built.
        NetLab::removeTag(a[1]);
    } else if (verb == "vsftpd-conf" && n >= 5) {
        // atoi gives 0 for text that is not a number, which the range check then turns away: "ftp"
        // gives 0 and so the usage.
        const int port = std::atoi(a[3].c_str());
        if (port < 1 || port > 65535)
            return usage();
        // Arguments after the empty folder become extra configuration lines that follow the
        // defaults.
        std::cout << kavo::test::vsftpdConfig(a[1], a[2], port, a[4], {a.begin() + 5, a.end()});
    } else {
        return usage();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // The program name is dropped; the rest becomes the word list that run dispatches on.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Any std::exception a step throws ends the run with its message and exit code 1.
        std::cerr << "netlab: " << e.what() << "\n";
        return 1;
    }
}
