// The whole simulated access point: the SNMP agent and the TFTP receiver in
// one process, for one address or many (each AP answers what is sent to it
// alone), and the AP's restart after a valid image: a few seconds after it
// has taken one it is silent on SNMP and TFTP for a while, then answers
// again, on the new version, on the old one, or never.
#include "devtools/ap-sim/ApSim.h"
#include "devtools/ap-sim/SnmpAgent.h"
#include "devtools/ap-sim/TftpSim.h"

#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <map>
#include <memory>

namespace apsim {

namespace {

// Restart timing and outcome, shared by every AP in one run.
struct RestartOptions {
    int afterMs = 3000;   // from the image's last ACK to the restart
    int rebootMs = 0;     // silent this long
    // A null string keeps the description as it is after the restart.
    QString nextVersion;  // then the version in the description
    bool staysOld = false;
    bool neverBack = false;
};

// The description with its version text (six characters from index 16)
// replaced by `version`.
QString withVersion(QString description, const QString& version)
{
    // Example: "ap-sim" (6 characters) is padded to 16 spaces' width. replace at index 16 then
    // appends, giving "ap-sim" plus 10 spaces plus the version.
    if (description.size() < 16)
        description = description.leftJustified(16, ' ');
    return description.replace(16, 6, version);
}

// Prints one JSON object per line. The description is left out only when it is null; an empty one
// is still printed.
void announce(const QHostAddress& address, const char* what, const QString& description = {})
{
    QString line = "{\"address\":" + jsonString(address.toString()) + ",\"event\":\"" + what + "\"";
    if (!description.isNull())
        line += ",\"description\":" + jsonString(description);
    std::printf("%s}\n", qPrintable(line));
    // The flush makes each line reach a reading process as soon as it is printed.
    std::fflush(stdout);
}

// One AP: its receiver (a fresh one for each transfer) and its restart.
class Ap : public QObject {
public:
    Ap(Agent& agent, int index, const QHostAddress& address, TftpOptions tftp, const RestartOptions& restart,
       const QString& outDir)
        : m_agent(agent), m_index(index), m_address(address), m_tftp(std::move(tftp)), m_restart(restart),
          m_outDir(outDir)
    {
        // Every receiver of this AP binds to its own address and reports it, with no announcement
        // of its own.
        m_tftp.address = address;
        m_tftp.announce = false;
        m_tftp.reportAddress = true;
    }

    bool start()
    {
        if (!m_outDir.isEmpty())
            m_tftp.out = QDir(m_outDir).filePath(m_address.toString() + ".bin");
        // The one before may be inside its own report: it goes later.
        if (m_receiver) {
            // start may run from the old receiver's onEnded. Closing it and deleting it later
            // keeps it alive until that callback has returned.
            m_receiver->close();
            m_receiver.release()->deleteLater();
        }
        m_receiver = std::make_unique<TftpSim>(m_tftp);
        // After a valid image, the restart comes afterMs later. Any other ending starts a fresh
        // receiver on the next turn of the event loop, outside the callback.
        m_receiver->onEnded = [this](bool valid) {
            if (valid)
                QTimer::singleShot(m_restart.afterMs, this, [this] { restart(); });
            else
                QTimer::singleShot(0, this, [this] { start(); });
        };
        return m_receiver->start();
    }

private:
    // The AP falls silent on SNMP and its receiver ignores TFTP. With neverBack it stays so until
    // the process ends.
    void restart()
    {
        m_agent.setSilent(m_index, true);
        if (m_receiver)
            m_receiver->setDeaf(true);
        announce(m_address, "restarting");
        if (m_restart.neverBack)
            return;
        QTimer::singleShot(m_restart.rebootMs, this, [this] {
            // The version is changed only when a next version was given and staysOld is not set.
            if (!m_restart.staysOld && !m_restart.nextVersion.isNull())
                m_agent.setDescription(m_index, withVersion(m_agent.descriptionOf(m_index), m_restart.nextVersion));
            // start replaces the deaf receiver with a new one. If it cannot listen, the whole
            // process exits with 2.
            if (!start()) {
                QCoreApplication::exit(2);
                return;
            }
            // SNMP answers again only once the new receiver listens.
            m_agent.setSilent(m_index, false);
            announce(m_address, "back", m_agent.descriptionOf(m_index));
        });
    }

    Agent& m_agent;
    int m_index;
    QHostAddress m_address;
    TftpOptions m_tftp;
    RestartOptions m_restart;
    QString m_outDir;
    std::unique_ptr<TftpSim> m_receiver;
};

}  // namespace

int runAp(QCoreApplication& app, const QStringList& args)
{
    QCommandLineParser p;
    p.setApplicationDescription(
        "ap-sim ap: whole simulated access points, SNMP agent and TFTP receiver, on each address given\n"
        "(--address, repeated, and a range by --address-first and --address-count; in a lab the\n"
        "addresses lie on one interface). Each answers SNMP get requests for sysDescr.0 sent to it\n"
        "(and broadcasts) and takes one TFTP write transfer at a time. --reboot-after ms after a valid\n"
        "image an AP restarts: silent on SNMP and TFTP for --reboot ms, then back with --next-version\n"
        "as its version (the six characters of the description from the 17th), with the old one\n"
        "(--stays-old), or never (--never-back). In the description, {n} stands for the number of\n"
        "the address (from 1). Prints READY when it listens, then one JSON line per transfer (the\n"
        "report of ap-sim tftp, with \"address\") and per restart (\"event\": \"restarting\", \"back\").");
    p.addHelpOption();
    p.addOptions({
        {"address", "An address to serve (repeatable).", "address"},
        {"address-first", "Serve --address-count addresses from this one upwards (addresses ending in\n"
                          ".0 or .255 are passed over).", "address"},
        {"address-count", "How many addresses from --address-first (1).", "n", "1"},
        {"description", "The sysDescr value.", "text", "ap-sim"},
        {"community", "The community to answer (public).", "text", "public"},
        {"delay", "Milliseconds to wait before answering an SNMP get (0).", "ms", "0"},
        {"snmp-port", "UDP port of the agents (161).", "port", "161"},
        {"tftp-port", "UDP port of the receivers (69).", "port", "69"},
        {"reboot", "After a valid image, silent on SNMP and TFTP for this many ms (0).", "ms", "0"},
        {"reboot-after", "The restart comes this many ms after the image's last ACK (3000).", "ms", "3000"},
        {"next-version", "After the restart the description carries this version.", "text"},
        {"stays-old", "After the restart the description is the old one (the image was not taken)."},
        {"never-back", "After the restart the AP never answers again."},
        {"erase", "Erase the flash for this many ms before answering a write request (0).", "ms", "0"},
        {"error-on", "Answer the request (wrq) or block N with ERROR (the image is refused).", "block"},
        {"verify", "Answer the last block with ERROR when the image is not as the request states."},
        {"idle", "A transfer without a datagram for this many ms is abandoned (10000).", "ms", "10000"},
        {"out-dir", "Store each image as ADDRESS.bin in this folder.", "folder"},
        {"log", "Print a line for each SNMP request."},
    });
    // When parseSide gives a value, the run ends with it as the exit code.
    if (auto end = parseSide(p, args, "ap"))
        return *end;
    bool ok = true;
    // A bad number clears ok instead of returning at once, so every option is checked before the
    // single exit at the test of ok.
    auto number = [&p, &ok](const char* name, int low, int high) {
        return numberOption(p, "ap", name, low, high, &ok);
    };
    std::vector<QHostAddress> addresses;
    for (const QString& a : p.values("address")) {
        QHostAddress address;
        if (!readAddress(a, &address)) {
            std::fprintf(stderr, "ap-sim ap: bad --address %s\n", qPrintable(a));
            return 2;
        }
        addresses.push_back(address);
    }
    // The count is read and checked even when --address-first is absent.
    const int count = number("address-count", 1, 60000);
    if (p.isSet("address-first")) {
        QHostAddress first;
        if (!readAddress(p.value("address-first"), &first)) {
            std::fprintf(stderr, "ap-sim ap: bad --address-first\n");
            return 2;
        }
        for (const QHostAddress& a : addressRange(first, count))
            addresses.push_back(a);
    }
    if (addresses.empty()) {
        std::fprintf(stderr, "ap-sim ap: no address (--address or --address-first)\n");
        return 2;
    }
    SnmpOptions snmp;
    snmp.port = static_cast<quint16>(number("snmp-port", 1, 65535));
    snmp.community = p.value("community").toLatin1();
    snmp.description = p.value("description");
    snmp.delayMs = number("delay", 0, 600000);
    snmp.log = p.isSet("log");
    TftpOptions tftp;
    tftp.port = static_cast<quint16>(number("tftp-port", 1, 65535));
    tftp.eraseMs = number("erase", 0, 600000);
    tftp.verify = p.isSet("verify");
    if (p.isSet("error-on") && !parseBlock(p.value("error-on"), &tftp.errorOn)) {
        std::fprintf(stderr, "ap-sim ap: bad --error-on\n");
        ok = false;
    }
    tftp.idleMs = number("idle", 0, 3600000);
    RestartOptions restart;
    restart.rebootMs = number("reboot", 0, 3600000);
    restart.afterMs = number("reboot-after", 0, 600000);
    // A null string, not an empty one, marks "no version given", which the restart tests with
    // isNull.
    restart.nextVersion = p.isSet("next-version") ? p.value("next-version") : QString();
    restart.staysOld = p.isSet("stays-old");
    restart.neverBack = p.isSet("never-back");
    if (!ok)
        return 2;

    // The agent is declared before `aps`, so it outlives every Ap that holds a reference to it. AP
    // indices start at 1.
    Agent agent(snmp);
    if (!agent.listen(addresses))
        return 1;
    std::vector<std::unique_ptr<Ap>> aps;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        aps.push_back(std::make_unique<Ap>(agent, static_cast<int>(i) + 1, addresses[i], tftp, restart,
                                           p.value("out-dir")));
        // Any receiver that cannot start ends the run with 1 before READY is printed.
        if (!aps.back()->start())
            return 1;
    }
    // READY comes only after the agent and every receiver listen.
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

}  // namespace apsim
