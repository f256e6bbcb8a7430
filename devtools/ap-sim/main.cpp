// ap-sim: a simulated access point for tests and demos.
//   ap-sim tftp [options]   the firmware upload side (UDP port 69)
//   ap-sim snmp [options]   the SNMP agent side (UDP port 161)
//   ap-sim ap [options]     both, for one address or many, with the AP's restart
// Each side prints its own options with --help.
#include "devtools/ap-sim/ApSim.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || (args[0] != "tftp" && args[0] != "snmp" && args[0] != "ap")) {
        std::fprintf(stderr, "usage: ap-sim tftp|snmp|ap [options]   (--help after the side for its options)\n");
        return 2;
    }
    QString side = args.takeFirst();
    if (side == "ap")
        return apsim::runAp(app, args);
    return side == "tftp" ? apsim::runTftp(app, args) : apsim::runSnmp(app, args);
}

namespace apsim {

std::optional<int> parseSide(QCommandLineParser& p, const QStringList& args, const char* side)
{
    QStringList all = args;
    all.prepend(QString("ap-sim ") + side);
    if (!p.parse(all)) {
        std::fprintf(stderr, "ap-sim %s: %s\n", side, qPrintable(p.errorText()));
        return 2;
    }
    if (p.isSet("help")) {
        std::printf("%s", qPrintable(p.helpText()));
        return 0;
    }
    return std::nullopt;
}

int numberOption(const QCommandLineParser& p, const char* side, const char* name, int low, int high, bool* ok)
{
    bool good = false;
    const int v = p.value(name).toInt(&good);
    if (!good || v < low || v > high) {
        std::fprintf(stderr, "ap-sim %s: bad --%s\n", side, name);
        *ok = false;
    }
    return v;
}

}  // namespace apsim
