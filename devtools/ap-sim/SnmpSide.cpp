// The SNMP agent side of the simulated access point: answers SNMPv1 get
// requests for sysDescr.0 (unicast and broadcast) with a given description,
// from its one address or from each of N local addresses, optionally
// twice, late, or first with a non-zero error status. Other names get the
// error noSuchName, other communities and datagrams no answer.
#include "devtools/ap-sim/ApSim.h"
#include "devtools/ap-sim/SnmpAgent.h"

#include <QCommandLineParser>

#include <cstdio>

namespace apsim {

int runSnmp(QCoreApplication& app, const QStringList& args)
{
    QCommandLineParser p;
    p.setApplicationDescription(
        "ap-sim snmp: answers SNMPv1 get requests for sysDescr.0. In the description, {n} stands for "
        "the number of the address that answers (from 1). Prints READY when it listens.");
    p.addHelpOption();
    p.addOptions({
        {"port", "UDP port to listen on (161).", "port", "161"},
        {"community", "The community to answer (public).", "text", "public"},
        {"description", "The sysDescr value.", "text", "ap-sim"},
        {"source-first", "Answer from each of --source-count local addresses from this one upwards "
                         "(addresses ending in .0 or .255 are passed over).", "address"},
        {"source-count", "How many addresses to answer from (1).", "n", "1"},
        {"twice", "Answer each request twice."},
        {"second-description", "The description of the second answer.", "text"},
        {"gap", "Milliseconds between the two answers (0).", "ms", "0"},
        {"delay", "Milliseconds to wait before answering (0).", "ms", "0"},
        {"error-status", "Error status of the first answer (0); a second answer has 0.", "n", "0"},
        {"log", "Print a line for each request."},
    });
    if (auto end = parseSide(p, args, "snmp"))
        return *end;
    SnmpOptions o;
    bool ok = true;
    auto number = [&p, &ok](const char* name, int low, int high) {
        return numberOption(p, "snmp", name, low, high, &ok);
    };
    o.port = static_cast<quint16>(number("port", 1, 65535));
    o.community = p.value("community").toLatin1();
    o.description = p.value("description");
    o.secondDescription = p.value("second-description");
    o.twice = p.isSet("twice") || p.isSet("second-description");
    o.gapMs = number("gap", 0, 600000);
    o.delayMs = number("delay", 0, 600000);
    o.errorStatus = number("error-status", 0, 18);
    o.log = p.isSet("log");
    int count = number("source-count", 1, 60000);
    std::vector<QHostAddress> sources;
    if (p.isSet("source-first")) {
        QHostAddress first;
        if (!readAddress(p.value("source-first"), &first)) {
            std::fprintf(stderr, "ap-sim snmp: bad --source-first\n");
            return 2;
        }
        sources = addressRange(first, count);
    }
    if (!ok)
        return 2;

    Agent agent(o);
    if (!agent.listen(sources))
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

}  // namespace apsim
