/*
 * Runs one program to its end with QProcess, giving its exit code and both output streams in a
 * RunResult, and kills it once the time limit passes.
 */
#include "devtools/netlab/ProcessRunner.h"

#include <QProcess>
#include <QStringList>

namespace kavo::test {

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                     const std::string& input, const std::string& workDir)
{
    QProcess p;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    if (!workDir.empty())
        p.setWorkingDirectory(QString::fromStdString(workDir));
    p.start(QString::fromStdString(program), list);
    RunResult r;
    // A program that fails to start is reported in err alone, with exitCode left at -1 and
    // timedOut false.
    if (!p.waitForStarted(10000)) {
        r.err = "could not start " + program;
        return r;
    }
    if (!input.empty())
        p.write(input.data(), static_cast<qint64>(input.size()));
    // Stdin is closed even without input, so a program that reads it sees end of file instead of
    // waiting until the time-out.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished(5000);
    } else {
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

}  // namespace kavo::test
