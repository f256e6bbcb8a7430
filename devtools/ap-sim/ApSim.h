// The sides of the simulated access point, and the whole of it. Each parses
// its own options and runs the application's event loop; the result is the
// exit code.
#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>

#include <optional>

namespace apsim {

int runTftp(QCoreApplication& app, const QStringList& args);
int runSnmp(QCoreApplication& app, const QStringList& args);
int runAp(QCoreApplication& app, const QStringList& args);

// Reads the side's arguments ("ap-sim SIDE" as the program name): the exit
// code when the side ends here (2 for arguments it does not take, 0 after
// --help), nothing when it goes on.
std::optional<int> parseSide(QCommandLineParser& p, const QStringList& args, const char* side);
// The whole number of option `name`, from `low` to `high`; otherwise says so
// ("ap-sim SIDE: bad --NAME") and clears `ok`.
int numberOption(const QCommandLineParser& p, const char* side, const char* name, int low, int high, bool* ok);
// A block number of a fault option: "wrq" (0, the request) or 0 to 65535.
bool parseBlock(const QString& text, int* out);
// The IPv4 address an option names, read as the programs read typed
// addresses ("127.0.0.010" is 127.0.0.10); false for any other text.
bool readAddress(const QString& text, QHostAddress* out);

}  // namespace apsim
