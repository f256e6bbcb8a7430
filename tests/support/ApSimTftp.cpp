/*
 * Runs ap-sim's TFTP receiver as a child process for tests. The constructor starts it and reads
 * its first stdout line as JSON to learn the listening port. Any further output stays buffered in
 * m_stdout, and report() reads the next line from that buffer as its report. image() reads the
 * file ap-sim wrote inside a temporary folder. The destructor ends the process by closing its
 * stdin, and kills it if it has not ended within 3 s.
 */
#include "tests/support/ApSimTftp.h"

#include "tests/support/TestEnv.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <stdexcept>

namespace kavo::test {

ApSimTftp::ApSimTftp(const QStringList& options)
{
    // The image file lies inside m_dir. m_dir is declared after m_p, so the folder is removed only
    // after the destructor has ended the process.
    m_out = m_dir.filePath("image.bin").toStdString();
    // Told to end by its standard input closing: QProcess::terminate()
    // reaches no console program on Windows.
    QStringList args = {"tftp", "--port", "0", "--address", "127.0.0.1", "--out", QString::fromStdString(m_out),
                        "--until-stdin-closes"};
    args << options;
    m_p.start(QString::fromStdString(binDir() + "/ap-sim"), args);
    if (!m_p.waitForStarted(10000))
        throw std::runtime_error("cannot start ap-sim");
    // Reads until a whole line has arrived, or until a 10 s wait brings no output.
    while (!m_stdout.contains('\n') && m_p.waitForReadyRead(10000))
        m_stdout += m_p.readAllStandardOutput();
    const QByteArray first = m_stdout.left(m_stdout.indexOf('\n'));
    // Drops the first line and its newline, so report() starts at the next line.
    m_stdout.remove(0, first.size() + 1);
    m_port = quint16(QJsonDocument::fromJson(first).object().value("listening").toInt());
    // A missing line, bad JSON or no "listening" field all give port 0.
    if (m_port == 0)
        throw std::runtime_error("ap-sim did not say where it listens: " + first.toStdString() +
                                 m_p.readAllStandardError().toStdString());
}

ApSimTftp::~ApSimTftp()
{
    if (m_p.state() != QProcess::NotRunning) {
        m_p.closeWriteChannel();
        // A kill follows only if closing stdin did not end ap-sim within 3 s.
        if (!m_p.waitForFinished(3000))
            m_p.kill();
        m_p.waitForFinished(3000);
    }
}

QJsonObject ApSimTftp::report(bool terminate, int ms)
{
    if (terminate && m_p.state() != QProcess::NotRunning)
        m_p.closeWriteChannel();
    (void)waitUntil(
        [&] {
            // Appends to what is already buffered, so output read by the constructor is kept.
            m_stdout += m_p.readAllStandardOutput();
            return m_stdout.contains('\n');
        },
        ms);
    if (terminate)
        m_p.waitForFinished(3000);
    // No report is no evidence either way: never read as an empty one.
    if (!m_stdout.contains('\n'))
        ADD_FAILURE() << "ap-sim gave no report within " << ms << " ms";
    return QJsonDocument::fromJson(m_stdout.left(m_stdout.indexOf('\n'))).object();
}

std::string ApSimTftp::image() const { return readFile(m_out); }

}  // namespace kavo::test
