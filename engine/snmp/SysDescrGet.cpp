/*
 * Runs one get on an SnmpSocket of its own: start opens it on any port, advises a Sink that
 * forwards OnResponse to onResponse, and sends a GetRequest for sysDescr.0 under a fresh
 * identifier. The single-shot timer ends every get, so finished always comes from the event loop:
 * at the timeout (NoAnswer), at zero after a failed send, or restarted at zero once a matching
 * response fills the result. end copies the result, tears the get down with abort, then emits.
 * GetSysDescr waits on this in a local QEventLoop.
 */
#include "engine/snmp/SysDescrGet.h"

#include "engine/snmp/SnmpEvents.h"
#include "engine/snmp/SnmpMib.h"
#include "engine/snmp/SnmpSocket.h"
#include "engine/snmp/VersionText.h"

#include <QEventLoop>
#include <QRandomGenerator>

#include <algorithm>
#include <climits>

namespace snmp {

namespace {

constexpr char kCommunity[] = "public";

// Identifiers of this process's gets: one sequence from a random start, so
// that a late answer to an earlier get on a reused port is not taken.
std::int32_t nextRequestId()
{
    static std::int32_t next = static_cast<std::int32_t>(QRandomGenerator::global()->bounded(1 << 30));
    // Wraps from INT32_MAX back to 1, so identifiers stay positive; a start of 5 gives 6 first.
    next = next == INT32_MAX ? 1 : next + 1;
    return next;
}

}  // namespace

class SysDescrGet::Sink : public ISnmpEvents {
public:
    explicit Sink(SysDescrGet* owner) : m_owner(owner) {}
    // No counting: m_sink owns the sink, so the socket's Release on Unadvise frees nothing.
    void AddRef() override {}
    void Release() override {}
    void OnResponse() override { m_owner->onResponse(); }
    void OnTrap() override {}
    void OnError(std::int32_t, std::int32_t) override {}
    void OnEvent4() override {}

private:
    SysDescrGet* m_owner;
};

SysDescrGet::SysDescrGet(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<SysDescrResult>();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SysDescrGet::end);
}

SysDescrGet::~SysDescrGet()
{
    abort();
}

void SysDescrGet::abort()
{
    m_timer.stop();
    m_running = false;
    if (m_socket) {
        try {
            m_socket->Unadvise(m_cookie);
        } catch (const SnmpError&) {
        }
        // Possibly from inside the socket's own event: it goes later.
        m_socket.release()->deleteLater();
    }
    // Only after Unadvise, so the socket holds no pointer to a freed sink.
    m_sink.reset();
}

void SysDescrGet::start(const std::string& address, const SysDescrGetOptions& options)
{
    // An earlier get's socket and timer go first, so they cannot end this one.
    abort();
    m_result = SysDescrResult{};
    m_result.address = address;
    m_running = true;
    try {
        m_socket = std::make_unique<SnmpSocket>();
        m_sink = std::make_unique<Sink>(this);
        m_cookie = m_socket->Advise(m_sink.get());
        // Port 0 on all addresses keeps concurrent gets off each other's ports.
        m_socket->Open(0, "");
        m_socket->RemoteAddress(address);
        m_socket->RemotePort(options.port);
        // Read back in the socket's form, the same form arriving senders are written in, so
        // onResponse compares like with like.
        m_asked = m_socket->RemoteAddress();
        SnmpMessage& message = m_socket->Message();
        message.Clear();
        message.Community(kCommunity);
        SnmpVariable variable;
        variable.Name(SnmpMib().NameToOid("sysDescr") + ".0");
        message.Variables().Add(variable);
        message.Type(SnmpMessage::GetRequest);
        m_requestId = nextRequestId();
        message.RequestId(m_requestId);
        m_socket->Send();
    } catch (const SnmpError& e) {
        m_result.outcome = SysDescrResult::Failed;
        m_result.error = e.what();
        // Zero, not a direct emit: finished must never come from inside start.
        m_timer.start(0);
        return;
    }
    // A negative timeout is clamped to 0: NoAnswer on the next loop turn.
    m_timer.start(std::max(0, options.timeoutMs));
}

void SysDescrGet::onResponse()
{
    // The first answer decides; `finished` follows from the timer.
    if (!m_running || !m_socket || m_result.outcome == SysDescrResult::Answered)
        return;
    const SnmpMessage& message = m_socket->Message();
    if (m_socket->RemoteAddress() != m_asked || message.RequestId() != m_requestId)
        return;
    m_result.outcome = SysDescrResult::Answered;
    m_result.errorStatus = message.ErrorStatus();
    if (message.ErrorStatus() == 0) {
        try {
            // A missing first variable leaves the description empty, and VersionText then gives
            // "".
            m_result.description = DescriptionText(message.Variables().Item(1).Value());
        } catch (const SnmpError&) {
            // An answer without a description: it answered all the same.
        }
        m_result.version = VersionText(m_result.description);
    }
    m_timer.stop();
    // Restarted at zero so end runs on a later turn, outside the socket's event.
    m_timer.start(0);
}

void SysDescrGet::end()
{
    // A copy: a slot that calls start again resets m_result.
    const SysDescrResult result = m_result;
    abort();
    emit finished(result);
}

SysDescrResult GetSysDescr(const std::string& address, const SysDescrGetOptions& options)
{
    SysDescrGet get;
    SysDescrResult result;
    QEventLoop loop;
    QObject::connect(&get, &SysDescrGet::finished, &loop, [&](const SysDescrResult& r) {
        result = r;
        loop.quit();
    });
    get.start(address, options);
    // Returns once finished quits it; the timer guarantees finished comes.
    loop.exec();
    return result;
}

}  // namespace snmp
