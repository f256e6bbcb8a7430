// The TFTP side of the simulated access point: receives one extended write
// transfer (a 30-byte write request with the file's length and checksum,
// then 512-byte DATA blocks, stop and wait), checks every field, stores the
// image and prints a one-line JSON report. Faults can be switched on to
// test the uploader's error paths, and so can the habits of real AP
// firmware: erasing its flash before the first ACK, a late start, a restart
// on every write request, replies from another port, an ERROR when the
// image does not match the request's length and checksum.
#include "devtools/ap-sim/ApSim.h"
#include "devtools/ap-sim/TftpSim.h"

#include "common/DottedAddress.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <unistd.h>
#endif

namespace apsim {

namespace {

#ifndef _WIN32
// A self-pipe for SIGTERM and SIGINT. The handler only writes a byte to the write end, and a
// notifier on the read end brings the signal into the event loop, where finish can run.
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    // The byte's value is never read; one byte per signal is enough to wake the notifier.
    char c = 1;
    (void)!::write(g_signalPipe[1], &c, 1);
}
#endif

}  // namespace

bool readAddress(const QString& text, QHostAddress* out)
{
    // Only an IPv4 result from the typed-address reader is accepted; any other kind returns false.
    const kavo::TypedAddress typed = kavo::readTypedAddress(text.toStdString());
    if (typed.kind != kavo::TypedAddress::Ipv4)
        return false;
    *out = QHostAddress(quint32(typed.ipv4));
    return true;
}

bool parseBlock(const QString& text, int* out)
{
    // "wrq", in any letter case, stands for block 0, the write request.
    if (text.compare("wrq", Qt::CaseInsensitive) == 0) {
        *out = 0;
        return true;
    }
    bool ok = false;
    *out = text.toInt(&ok);
    return ok && *out >= 0 && *out <= 65535;
}

int runTftp(QCoreApplication& app, const QStringList& args)
{
    QCommandLineParser p;
    p.setApplicationDescription(
        "The TFTP side of the simulated access point: receives one extended write transfer,\n"
        "prints {\"listening\":PORT} first and a one-line JSON report when the transfer ends\n"
        "(or at --timeout, or when terminated). Exit code 0 for a valid transfer, 1 otherwise.");
    p.addHelpOption();
    p.addOptions({
        {"port", "UDP port to listen on (0: any free port).", "port", "69"},
        {"address", "Address to listen on.", "address", "0.0.0.0"},
        {"out", "Store the received image in this file.", "file"},
        {"drop", "Drop this fraction (0 to 1) of the packets each way.", "fraction", "0"},
        {"seed", "Seed of the drop decisions.", "seed", "1"},
        {"silent", "Never answer."},
        {"silent-from", "Answer nothing from this block on (wrq or a number).", "block"},
        {"error-on", "Answer the request (wrq) or block N with ERROR.", "block"},
        {"error-code", "The ERROR packet's code.", "code", "0"},
        {"once-from-port", "Send one reply from another port."},
        {"once-from-address", "Send one reply from this (local) address.", "address"},
        {"once-at", "The reply that goes astray: to the request (wrq) or block N.", "block", "wrq"},
        {"dup-acks", "Send every ACK twice."},
        {"dup-delay", "Send the second ACK this many ms later.", "ms", "0"},
        {"delay", "Delay every reply by this many ms.", "ms", "0"},
        {"timeout", "End after this many ms when no transfer has ended.", "ms", "0"},
        {"exit-after", "End this many ms after the transfer ended (default: when terminated).", "ms"},
        {"erase", "Erase the flash for this many ms before answering a write request that starts a\n"
                  "transfer; nothing is read meanwhile.", "ms", "0"},
        {"boot", "Still booting: open the port this many ms after the start.", "ms", "0"},
        {"restart-on-wrq", "Start the transfer over on every write request, a repeated one too."},
        {"other-port", "Send every reply from one other port."},
        {"verify", "Answer the last block with ERROR (--error-code) when the image's length or\n"
                   "checksum differs from the write request's."},
        {"corrupt", "Store the first byte of block N's data inverted.", "block"},
        {"until-stdin-closes", "Report and end when standard input closes (the way to end it where no signal\n"
                               "reaches a console program, on Windows)."},
    });
    // parseSide ends the run here with 2 for arguments it does not take, or with 0 after --help.
    if (auto end = parseSide(p, args, "tftp"))
        return *end;
    TftpOptions o;
    bool ok = true;
    // Rejects non-numbers and negatives but sets no upper bound; only the port and the error code
    // are bounded further down. A bad value still returns, so parsing goes on and each bad option
    // prints its own message before the single exit.
    auto number = [&](const char* name) {
        bool good = false;
        int v = p.value(name).toInt(&good);
        if (!good || v < 0) {
            std::fprintf(stderr, "ap-sim tftp: bad --%s\n", name);
            ok = false;
        }
        return v;
    };
    // A bad listening address ends the run at once, before the other options are read.
    if (!readAddress(p.value("address"), &o.address)) {
        std::fprintf(stderr, "ap-sim tftp: bad --address\n");
        return 2;
    }
    int port = number("port");
    o.port = quint16(port);
    // The cast comes first, but a value such as 70000 clears ok here, so the truncated port is
    // never used.
    ok = ok && port <= 65535;
    o.out = p.value("out");
    bool dropOk = false;
    o.drop = p.value("drop").toDouble(&dropOk);
    // The drop fraction must be a number from 0 to 1 inclusive.
    ok = ok && dropOk && o.drop >= 0.0 && o.drop <= 1.0;
    o.seed = quint32(number("seed"));
    o.errorCode = number("error-code");
    o.dupDelayMs = number("dup-delay");
    o.delayMs = number("delay");
    o.timeoutMs = number("timeout");
    // Without this option, the TftpOptions default is kept.
    if (p.isSet("exit-after"))
        o.exitAfterMs = number("exit-after");
    o.eraseMs = number("erase");
    o.bootMs = number("boot");
    o.restartOnWrq = p.isSet("restart-on-wrq");
    o.otherPort = p.isSet("other-port");
    o.verify = p.isSet("verify");
    if (p.isSet("corrupt") && !parseBlock(p.value("corrupt"), &o.corruptBlock))
        ok = false;
    // --silent means silent from the write request on. --silent-from is read after it, so it wins
    // when both are given.
    if (p.isSet("silent"))
        o.silentFrom = 0;
    if (p.isSet("silent-from") && !parseBlock(p.value("silent-from"), &o.silentFrom))
        ok = false;
    if (p.isSet("error-on") && !parseBlock(p.value("error-on"), &o.errorOn))
        ok = false;
    // Parsed unconditionally because --once-at has the default wrq.
    if (!parseBlock(p.value("once-at"), &o.onceAt))
        ok = false;
    o.onceFromPort = p.isSet("once-from-port");
    o.dupAcks = p.isSet("dup-acks");
    if (p.isSet("once-from-address") && !readAddress(p.value("once-from-address"), &o.onceFromAddress))
        ok = false;
    // Keeps the error code within 0 to 65535. Every option failure exits with 2, the same code
    // parseSide gives for arguments it does not take.
    if (!ok || o.errorCode > 65535) {
        std::fprintf(stderr, "ap-sim tftp: bad options (see --help)\n");
        return 2;
    }

    TftpSim sim(o);
    // A failed start also exits with 2.
    if (!sim.start())
        return 2;
    // A thread waits for the end of standard input; the loop looks for it.
    static std::atomic<bool> stdinClosed{false};
    QTimer stdinWatch;
    if (p.isSet("until-stdin-closes")) {
        // The thread blocks reading until end of file; it is detached because it cannot be joined
        // while blocked.
        std::thread([] {
            while (std::fgetc(stdin) != EOF) {
            }
            stdinClosed = true;
        }).detach();
        // Polled every 20 ms. The timer is stopped first, so finish is called from here only once.
        QObject::connect(&stdinWatch, &QTimer::timeout, &sim, [&] {
            if (stdinClosed) {
                stdinWatch.stop();
                sim.finish("terminated");
            }
        });
        stdinWatch.start(20);
    }
#ifndef _WIN32
    std::unique_ptr<QSocketNotifier> notifier;
    // If the pipe cannot be made, no handlers are installed and the signals keep their default
    // action.
    if (::pipe(g_signalPipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &sim, [&sim] {
            char c;
            (void)!::read(g_signalPipe[0], &c, 1);
            sim.finish("terminated");
        });
        // The handlers are installed only after the pipe exists, so onSignal always has a write
        // end to write to.
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
#endif
    // Returns whatever exit code the event loop is quit with.
    return app.exec();
}

}  // namespace apsim
