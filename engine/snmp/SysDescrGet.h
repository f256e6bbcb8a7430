// One SNMPv1 get request for sysDescr.0 under the community "public" to one
// address, and its answer: the description and the version text cut from
// it as the search cuts it (VersionText.h). Qt Core and Network only, for
// the console program and for the wizard alike; each get has a socket of
// its own on any local port, so many may run at once.
//
//   snmp::SysDescrGet get;
//   QObject::connect(&get, &snmp::SysDescrGet::finished, [](const snmp::SysDescrResult& r) { ... });
//   get.start("10.0.0.11");
//
// Only a response from the address asked, carrying the request's
// identifier, counts; anything else that arrives is passed over.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

namespace snmp {

class SnmpSocket;

struct SysDescrResult {
    enum Outcome {
        Answered,  // a response came (see errorStatus)
        NoAnswer,  // none within the time
        Failed,    // the request could not be sent (see error)
    };
    Outcome outcome = NoAnswer;
    std::string address;        // as asked
    std::int32_t errorStatus = 0;  // of the response; the description counts only with 0
    std::string description;    // text up to its first zero byte
    std::string version;        // VersionText(description); empty when not available
    std::string error;          // why it failed
};

struct SysDescrGetOptions {
    int port = 161;
    int timeoutMs = 1000;  // how long an answer is awaited
};

class SysDescrGet : public QObject {
    Q_OBJECT
public:
    explicit SysDescrGet(QObject* parent = nullptr);
    ~SysDescrGet() override;

    // Sends the request to `address` (four decimal octets). `finished` follows
    // once, later (never from inside start), unless `abort` or another
    // start comes first.
    void start(const std::string& address, const SysDescrGetOptions& options = {});
    // Ends a get without its `finished`.
    void abort();
    bool running() const { return m_running; }

signals:
    void finished(const snmp::SysDescrResult& result);

private:
    class Sink;
    void end();
    void onResponse();

    std::unique_ptr<SnmpSocket> m_socket;
    std::unique_ptr<Sink> m_sink;
    std::uint32_t m_cookie = 0;
    QTimer m_timer;
    SysDescrResult m_result;
    std::string m_asked;  // the address in canonical dotted form
    std::int32_t m_requestId = 0;
    bool m_running = false;
};

// The same, waiting in a local event loop for the answer.
SysDescrResult GetSysDescr(const std::string& address, const SysDescrGetOptions& options = {});

}  // namespace snmp

Q_DECLARE_METATYPE(snmp::SysDescrResult)
