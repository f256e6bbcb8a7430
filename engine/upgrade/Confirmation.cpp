/*
 * Decides whether an upgraded AP came back on the package's version. Confirmation polls the AP
 * through one SysDescrGet and feeds each answer or silence into a ConfirmationRule. After each get
 * it checks the limit, which counts from the transfer's end. The rule holds the decision; once it
 * has one, finish() stops the timer and emits it, and m_done turns any later timer tick or get
 * result into a no-op. ConfiguredConfirmSeconds reads the limit from the settings.
 */
#include "engine/upgrade/Confirmation.h"

#include "common/Registry.h"
#include "engine/package/Rules.h"
#include "common/SettingsKey.h"

#include <algorithm>

namespace tidewell {

std::string VersionKey(const std::string& versionText)
{
    // Example: "1.2.3" becomes "123".
    std::string key = versionText;
    std::erase(key, '.');
    return key;
}

bool IsOnVersion(const std::string& versionText, const std::string& packageVersion)
{
    // An AP whose version is not available sorts below every package.
    return !versionText.empty() && CompareVersionText(VersionKey(versionText), packageVersion) >= 0;
}

int ConfiguredConfirmSeconds()
{
    for (kavo::Hive hive : {kavo::Hive::LocalMachine, kavo::Hive::CurrentUser}) {
        auto key = kavo::RegistryKey::open(hive, kavo::settings::kKeyPath, kavo::Access::Read, false);
        if (!key)
            continue;
        std::string text;
        try {
            // A value that cannot be read skips that hive, not the whole lookup.
            text = key->readString(kConfirmSecondsValue);
        } catch (const kavo::RegistryError&) {
            continue;
        }
        // At most six digits keeps stoi within int; "0" is returned as it is and turns the
        // confirmation off.
        if (!text.empty() && text.size() <= 6 && std::all_of(text.begin(), text.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return std::stoi(text);
    }
    return kDefaultConfirmSeconds;
}

void ConfirmationRule::answered(const std::string& versionText)
{
    // Once the result is decided, later answers change nothing.
    if (m_result)
        return;
    m_lastVersion = versionText;
    m_silentNow = false;
    // An answer below the package's version before any silence leaves the result open, since the
    // AP may not have restarted yet.
    if (IsOnVersion(versionText, m_packageVersion))
        m_result = Confirmed::Confirmed;
    else if (m_wasSilent)
        // It restarted and came back on another version.
        m_result = Confirmed::StillOld;
}

void ConfirmationRule::silent()
{
    if (m_result)
        return;
    m_wasSilent = true;
    m_silentNow = true;
}

void ConfirmationRule::timeUp()
{
    if (m_result)
        return;
    // Silent at the limit, or never answered since the upload: not back.
    // Answering on another version: still old.
    m_result = (m_silentNow || !m_lastVersion) ? Confirmed::NotBack : Confirmed::StillOld;
}

Confirmation::Confirmation(QObject* parent) : QObject(parent)
{
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &Confirmation::ask);
    connect(&m_get, &snmp::SysDescrGet::finished, this, &Confirmation::onGet);
}

void Confirmation::start(const std::string& address, const std::string& packageVersion, bool answeredBefore,
                         const QElapsedTimer& transferEnded, const ConfirmationOptions& options)
{
    // Aborting first stops an earlier run's timer and get.
    abort();
    m_address = address;
    m_options = options;
    m_since = transferEnded;
    // An invalid timer means the limit counts from now.
    if (!m_since.isValid())
        m_since.start();
    m_rule.emplace(packageVersion);
    m_done = false;
    if (!answeredBefore) {
        m_done = true;
        // Posted so that finished never comes from inside start().
        QTimer::singleShot(0, this, [this] { emit finished(Confirmed::Unconfirmed); });
        return;
    }
    m_next.start(0);
}

void Confirmation::abort()
{
    m_next.stop();
    m_get.abort();
    m_done = true;
}

int Confirmation::secondsWaited() const
{
    return m_since.isValid() ? static_cast<int>(m_since.elapsed() / 1000) : 0;
}

void Confirmation::ask()
{
    if (m_done)
        return;
    // The start of this get, from which the next poll is spaced.
    m_askedAt = m_since.elapsed();
    m_get.start(m_address, m_options.get);
}

void Confirmation::onGet(const snmp::SysDescrResult& result)
{
    if (m_done)
        return;
    // An answer with a nonzero error status counts as an answer without a version, which never
    // confirms.
    if (result.outcome == snmp::SysDescrResult::Answered)
        m_rule->answered(result.errorStatus == 0 ? result.version : std::string());
    else
        m_rule->silent();
    emit waiting(secondsWaited());
    const qint64 limitMs = qint64(m_options.limitSeconds) * 1000;
    // The limit is checked after the answer is applied, so an answer that arrives at the limit
    // still decides.
    if (!m_rule->result() && m_since.elapsed() >= limitMs)
        m_rule->timeUp();
    if (m_rule->result()) {
        finish();
        return;
    }
    // The next get 2 s after this one began, never past the limit.
    const qint64 now = m_since.elapsed();
    // Example: pollMs 2000, this get asked at 10000 ms and now 10300 gives a next get in 1700 ms.
    // At 179500 ms with a 180 s limit, only 500 ms are left, and the get after that meets the
    // limit.
    const qint64 next = std::max<qint64>(0, m_askedAt + m_options.pollMs - now);
    const qint64 left = limitMs - now;
    m_next.start(static_cast<int>(std::min(next, std::max<qint64>(0, left))));
}

void Confirmation::finish()
{
    m_done = true;
    m_next.stop();
    emit finished(*m_rule->result());
}

}  // namespace tidewell
