// kavo-upgrade: the KAVO access points of a network from a console.
//   kavo-upgrade list [--json]
//   kavo-upgrade --help | --version
#include "List.h"

#include "TextEscape.h"

#include <QCoreApplication>
#include <QStringList>

#include <iostream>

namespace {

// The same text goes to standard output when asked for, and to standard error after a usage error.
constexpr const char* kUsage =
    "Usage:\n"
    "  kavo-upgrade list [--json]\n"
    "  kavo-upgrade --help | --version\n"
    "\n"
    "list    Finds the access points on every network this PC is on, as the wizard's\n"
    "        search does (one SNMP request to the broadcast address from each\n"
    "        interface, answers collected for 1.3 seconds), and prints each one that\n"
    "        answered: its address and firmware version, one a line in address\n"
    "        order (\"-\" when its version is not known).\n"
    "        --json prints a JSON array of objects with \"address\" and \"version\"\n"
    "        (null when not known).\n"
    "\n"
    "Exit codes: 0 done (also when no access point answered), 1 the search could\n"
    "not run, 2 a usage error.\n";

#ifndef KAVO_VERSION
#define KAVO_VERSION "unknown"
#endif
// KAVO_VERSION is joined to the literal at compile time, so it must expand to a string literal.
// Without it the version reads "unknown".
constexpr const char* kVersion = "kavo-upgrade " KAVO_VERSION "\n";

int usageError(const std::string& why)
{
    // why can contain an argument exactly as typed, so it goes through escapeControls before
    // printing.
    std::cerr << "kavo-upgrade: " << kavo::escapeControls(why) << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    // mid(1) drops the program's own name, leaving only the operation and its options.
    for (const QString& a : app.arguments().mid(1))
        args.push_back(a.toStdString());
    if (args.empty())
        return usageError("an operation is needed.");
    // Asked for, the usage and the version go to standard output and are no error.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        // The exit code is 1 when the write to standard output fails.
        return std::cout.flush() ? 0 : 1;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << kVersion;
        return std::cout.flush() ? 0 : 1;
    }
    if (args[0] == "list") {
        bool json = false, help = false;
        // Options may come in any order and may repeat. When --help appears alongside --json, help
        // is printed and the list does not run.
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--json")
                json = true;
            else if (args[i] == "--help" || args[i] == "-h")
                help = true;
            else
                return usageError("list: unknown option '" + args[i] + "'.");
        }
        if (help) {
            std::cout << kUsage;
            return std::cout.flush() ? 0 : 1;
        }
        // RunList's result becomes the program's exit code.
        return kavo::upgrade::RunList(json);
    }
    return usageError("unknown operation '" + args[0] + "'.");
}
