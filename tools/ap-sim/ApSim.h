// The sides of the simulated access point, and the whole of it. Each parses
// its own options and runs the application's event loop; the result is the
// exit code.
#pragma once

#include <QCoreApplication>
#include <QStringList>

namespace apsim {

int runTftp(QCoreApplication& app, const QStringList& args);
int runSnmp(QCoreApplication& app, const QStringList& args);
int runAp(QCoreApplication& app, const QStringList& args);

}  // namespace apsim
