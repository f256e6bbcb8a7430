// kavo-upgrade: the KAVO access points of a network from a console.
//   kavo-upgrade list [--json]
//   kavo-upgrade upgrade (--package FILE | --server) (--all | --ap ADDRESS...) [options]
//   kavo-upgrade --help | --version
#include "apps/kavo-upgrade/List.h"
#include "apps/kavo-upgrade/Upgrade.h"

#include "common/TextEscape.h"

#include <QCoreApplication>
#include <QStringList>

#include <iostream>

namespace {

// Printed whole both when asked for (to standard output) and after every usage error (to standard
// error, after the reason), so each option the parsers accept has to be described here as well.
constexpr const char* kUsage =
    "Usage:\n"
    "  kavo-upgrade list [--json]\n"
    "  kavo-upgrade upgrade (--package FILE | --server) (--all | --ap ADDRESS...)\n"
    "               [--parallel N] [--canary N] [--max-failures N] [--confirm-seconds S]\n"
    "               [--report FILE] [--yes] [--force]\n"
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
    "upgrade Uploads one package's firmware to access points and confirms each:\n"
    "        after its upload the access point is asked for its version every 2 s\n"
    "        until it is back on the package's version, for at most S seconds\n"
    "        (--confirm-seconds; default the ConfirmSeconds setting, else 180).\n"
    "        --package FILE  a package on disk (its .minisig beside it); it passes\n"
    "                        every check the wizard makes. Its setup program is\n"
    "                        never run.\n"
    "        --server        the package the wizard would fetch from its update server\n"
    "                        (the greatest version offered).\n"
    "        --all           every access point the search finds whose version is\n"
    "                        below the package's; the others are up to date.\n"
    "        --ap ADDRESS... these access points; one already up to date is left\n"
    "                        as it is unless --force is given.\n"
    "        --parallel N    at most N uploads at once (4).\n"
    "        --canary N      the first N access points in address order first; the\n"
    "                        rest only if none of them failed (1; 0 none).\n"
    "        --max-failures N  after N failures (still-old, not-back, upload-failed,\n"
    "                        unconfirmed when a confirmation was wanted) no new\n"
    "                        upload starts (1).\n"
    "        --report FILE   a JSON report of every access point.\n"
    "        --yes           no question; without it a terminal is needed.\n"
    "        Ctrl-C stops new uploads; running ones finish, then the report is\n"
    "        written. Every upload is added to the record of upgrades\n"
    "        (upgrades.jsonl in the user's KAVO data folder).\n"
    "\n"
    "Exit codes: list: 0 done (also when no access point answered), 1 the search\n"
    "could not run, 2 a usage error. upgrade: 0 every access point confirmed, up\n"
    "to date, or unconfirmed because the confirmation was turned off\n"
    "(--confirm-seconds 0 or ConfirmSeconds 0); 1 any other result, or no access\n"
    "point found, or stopped; 2 a usage error or bad input (no terminal without\n"
    "--yes); 3 the package was refused or could not be fetched.\n";

#ifndef KAVO_VERSION
// A build that does not define KAVO_VERSION still compiles, and then reports "unknown".
#define KAVO_VERSION "unknown"
#endif
// The adjacent literals are joined at compile time into one string.
constexpr const char* kVersion = "kavo-upgrade " KAVO_VERSION "\n";

int usageError(const std::string& why)
{
    // The reason can include an argument the user typed, so its control characters are escaped
    // before printing. Returning 2 lets each caller return this call directly as the exit code.
    std::cerr << "kavo-upgrade: " << kavo::escapeControls(why) << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt's arguments() needs the application object to exist first; mid(1) drops the program name.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    for (const QString& a : app.arguments().mid(1))
        args.push_back(a.toStdString());
    // With no operation at all, the result is exit code 2 and the usage.
    if (args.empty())
        return usageError("an operation is needed.");
    // Asked for, the usage and the version go to standard output and are no error.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        // Gives 1 when standard output could not be written, for example a closed pipe.
        return std::cout.flush() ? 0 : 1;
    }
    // Only --version on its own counts; "kavo-upgrade --version x" reaches the unknown-operation
    // error.
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << kVersion;
        return std::cout.flush() ? 0 : 1;
    }
    if (args[0] == "list") {
        bool json = false, help = false;
        // Options may come in any order and may repeat. An unknown option stops the loop at once,
        // so "list --help --bad" is still a usage error.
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
        // RunList gives the exit code itself: 0 when done, 1 when the search could not run.
        return kavo::upgrade::RunList(json);
    }
    if (args[0] == "upgrade") {
        std::string why;
        // Everything after "upgrade" goes to ParseUpgrade, which writes the reason into `why` when
        // it refuses.
        const auto options = kavo::upgrade::ParseUpgrade({args.begin() + 1, args.end()}, &why);
        if (!options)
            return usageError(why);
        // --help is honoured only when ParseUpgrade accepted the options as a whole.
        if (options->help) {
            std::cout << kUsage;
            return std::cout.flush() ? 0 : 1;
        }
        return kavo::upgrade::RunUpgrade(*options);
    }
    // Any other first word, including a lone option other than --help, -h or --version, is a usage
    // error.
    return usageError("unknown operation '" + args[0] + "'.");
}
