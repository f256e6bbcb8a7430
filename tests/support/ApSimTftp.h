// ap-sim's TFTP receiver as a child process on loopback: the uploader's
// tests and the engine's run it as the AP a real upload goes to.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace kavo::test {

// `ap-sim tftp` on 127.0.0.1, any free port; `options` come after those
// and override them ("--address", "--port").
class ApSimTftp {
public:
    explicit ApSimTftp(const QStringList& options = {});
    ~ApSimTftp();
    ApSimTftp(const ApSimTftp&) = delete;
    ApSimTftp& operator=(const ApSimTftp&) = delete;
    quint16 port() const { return m_port; }
    // The report: waits for it while events run; ends ap-sim first when asked.
    QJsonObject report(bool terminate, int ms = 10000);
    std::string image() const;

private:
    QProcess m_p;
    QByteArray m_stdout;
    quint16 m_port = 0;
    QTemporaryDir m_dir;
    std::string m_out;
};

}  // namespace kavo::test
