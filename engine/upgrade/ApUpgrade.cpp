/*
 * Runs one AP's upgrade as a chain of deferred steps. The upload runs either in-process through a
 * flashpost::Transfer that start() creates, or elsewhere and is reported through uploadStarted()
 * and uploadEnded(). A tidewell::Confirmation then polls the AP, and end() fills the shared
 * ApOutcome, appends a record line and emits finished. Every path reaches end(), and m_ended makes
 * only its first call count. Results that need no waiting are posted with a zero timer, so
 * finished never comes from inside the call that caused it.
 */
#include "engine/upgrade/ApUpgrade.h"

#include <QTimer>

#include <cmath>

namespace kavo::upgrade {

namespace {

// The record's details of the results that need one.
constexpr const char* kConfirmationOffDetail = "The confirmation is turned off (ConfirmSeconds is 0).";
constexpr const char* kWaitStoppedDetail = "The wait for the access point was stopped.";
constexpr const char* kUploaderWaitFailedDetail =
    "The wait for the firmware update program failed: whether the upload completed is not known.";
constexpr const char* kUploaderNotRunDetail = "The firmware update program could not be started.";
constexpr const char* kUploadIncompleteDetail = "The firmware update program ended without a completed upload.";
constexpr const char* kUploadNotStartedDetail = "The upload could not start (no UDP socket, or the image is too large).";
constexpr const char* kCanaryDetail = "Not started: a canary failed (still old, not back, not uploaded or not confirmed).";
constexpr const char* kFailureLimitDetail = "Not started: the limit of failures was reached.";
constexpr const char* kStoppedDetail = "Not started: the run was stopped.";

// An empty version text counts as not known, so the outcome and the record hold nullopt instead of
// an empty string.
std::optional<std::string> known(const std::optional<std::string>& version)
{
    return version && !version->empty() ? version : std::nullopt;
}

// An in-process upload's own end, for the record: the transfer's words as
// a sentence.
std::string transferDetail(const flashpost::Outcome& outcome)
{
    std::string text = "The upload failed: " + flashpost::Describe(outcome) + ".";
    return text;
}

// Fills only the first "%s" of the pattern with the version; a pattern without one comes back
// unchanged.
std::string withVersion(const char* pattern, const std::string& version)
{
    std::string text(pattern);
    const std::size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, version);
}

}  // namespace

// A cause with its own detail wins. Named and None fall through to the result: StillOld names the
// last version answered (empty when none), NotBack has fixed text, and any other result gets an
// empty detail.
std::string describe(const ApOutcome& outcome)
{
    switch (outcome.cause) {
    case Cause::ConfirmationOff:
        return kConfirmationOffDetail;
    case Cause::NotAsked:
        return tidewell::kNotAskedDetail;
    case Cause::WaitStopped:
        return kWaitStoppedDetail;
    case Cause::UploaderWaitFailed:
        return kUploaderWaitFailedDetail;
    case Cause::UploaderNotRun:
        return kUploaderNotRunDetail;
    case Cause::UploadIncomplete:
        return kUploadIncompleteDetail;
    case Cause::UploadNotStarted:
        return kUploadNotStartedDetail;
    case Cause::Transfer:
        // A Transfer cause without the transfer's own outcome falls back to the incomplete-upload
        // detail.
        return outcome.transfer ? transferDetail(*outcome.transfer) : std::string(kUploadIncompleteDetail);
    case Cause::CanaryFailed:
        return kCanaryDetail;
    case Cause::FailureLimit:
        return kFailureLimitDetail;
    case Cause::Stopped:
        return kStoppedDetail;
    case Cause::Named:
    case Cause::None:
        break;
    }
    switch (outcome.result) {
    case Result::StillOld:
        return withVersion(tidewell::kStillOldText, outcome.after.value_or(std::string()));
    case Result::NotBack:
        return tidewell::kNotBackText;
    default:
        return {};
    }
}

record::UpgradeEntry recordEntry(const PackageFacts& package, const std::string& address, const ApOutcome& outcome)
{
    record::UpgradeEntry e;
    e.address = address;
    e.before = known(outcome.before);
    e.package = package.name;
    e.sha256 = package.sha256;
    e.signature = package.signature;
    e.after = known(outcome.after);
    e.result = outcome.result;
    e.seconds = outcome.seconds;
    e.detail = outcome.detail;
    return e;
}

ApUpgrade::ApUpgrade(PackageFacts package, ApTarget target, UpgradeSettings settings, QObject* parent)
    : QObject(parent), m_package(std::move(package)), m_target(std::move(target)), m_settings(std::move(settings))
{
    // The version known before the upload is kept at once, so even an outcome that ends before any
    // answer carries it.
    m_outcome.before = known(m_target.before);
}

ApUpgrade::~ApUpgrade()
{
    // Disconnecting first keeps the transfer's late signals from reaching this object while it is
    // destroyed.
    if (m_transfer) {
        m_transfer->disconnect(this);
        m_transfer->deleteLater();
    }
}

void ApUpgrade::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

void ApUpgrade::start()
{
    m_since.start();
    setPhase(Phase::Uploading);
    m_transfer = new flashpost::Transfer(m_settings.tftp, this);
    // Example: 512 of 2048 bytes acknowledged gives 25; once every byte is acknowledged the phase
    // moves to Flashing.
    connect(m_transfer, &flashpost::Transfer::progress, this, [this](qint64 acknowledged, qint64 total) {
        m_percent = total ? int(acknowledged * 100 / total) : 0;
        emit progress(m_percent);
        if (total && acknowledged >= total)
            setPhase(Phase::Flashing);
    });
    connect(m_transfer, &flashpost::Transfer::finished, this, [this](const flashpost::Outcome& outcome) {
        // A request given up and answered late must not flash after this:
        // the transfer ends here.
        m_transfer->disconnect(this);
        // deleteLater, not delete, because this runs inside the transfer's own signal.
        m_transfer->deleteLater();
        m_transfer = nullptr;
        if (outcome.result != flashpost::Result::Completed) {
            m_outcome.transfer = outcome;
            end(Result::UploadFailed, Cause::Transfer);
            return;
        }
        // A timer started now marks the transfer's end, from which the confirmation's limit
        // counts.
        QElapsedTimer ended;
        ended.start();
        confirm(ended);
    });
    if (!m_transfer->open() ||
        !m_transfer->start(FileKind::Image, QString::fromStdString(m_target.address), m_package.image)) {
        m_transfer->disconnect(this);
        m_transfer->deleteLater();
        m_transfer = nullptr;
        // The failure is posted so that finished never comes from inside start().
        QTimer::singleShot(0, this, [this] { end(Result::UploadFailed, Cause::UploadNotStarted); });
    }
}

void ApUpgrade::uploadStarted()
{
    m_since.start();
}

void ApUpgrade::uploadEnded(UploadEnd end, const QElapsedTimer& ended)
{
    // Without an uploadStarted() call, the attempt's seconds count from the upload's end.
    if (!m_since.isValid())
        m_since = ended;
    // Results other than a completed upload are posted, so finished never comes from inside
    // uploadEnded().
    const auto later = [this](Result result, Cause cause) {
        QTimer::singleShot(0, this, [this, result, cause] { this->end(result, cause); });
    };
    switch (end) {
    case UploadEnd::Completed:
        // confirm() itself posts its early ends or starts the wait, so no post is needed here.
        confirm(ended);
        return;
    case UploadEnd::NotCompleted:
        later(Result::UploadFailed, Cause::UploadIncomplete);
        return;
    case UploadEnd::UploaderNotRun:
        later(Result::UploadFailed, Cause::UploaderNotRun);
        return;
    case UploadEnd::UploaderWaitFailed:
        later(Result::Unconfirmed, Cause::UploaderWaitFailed);
        return;
    }
}

void ApUpgrade::confirm(const QElapsedTimer& ended)
{
    // ConfirmSeconds 0 ends unconfirmed without asking; an AP that did not answer before the
    // upload is not asked either.
    if (m_settings.confirmSeconds == 0) {
        QTimer::singleShot(0, this, [this] { end(Result::Unconfirmed, Cause::ConfirmationOff); });
        return;
    }
    if (!m_target.answeredBefore) {
        QTimer::singleShot(0, this, [this] { end(Result::Unconfirmed, Cause::NotAsked); });
        return;
    }
    setPhase(Phase::Confirming);
    m_confirmation = std::make_unique<tidewell::Confirmation>();
    tidewell::ConfirmationOptions options;
    options.limitSeconds = m_settings.confirmSeconds;
    options.pollMs = m_settings.pollMs;
    options.get = m_settings.get;
    // The last version is read before end(), which aborts the confirmation. The Confirmation's own
    // Unconfirmed result maps to the not-asked cause.
    connect(m_confirmation.get(), &tidewell::Confirmation::finished, this, [this](tidewell::Confirmed confirmed) {
        m_outcome.after = m_confirmation->lastVersion();
        switch (confirmed) {
        case tidewell::Confirmed::Confirmed:
            end(Result::Confirmed, Cause::None);
            break;
        case tidewell::Confirmed::StillOld:
            end(Result::StillOld, Cause::None);
            break;
        case tidewell::Confirmed::NotBack:
            end(Result::NotBack, Cause::None);
            break;
        case tidewell::Confirmed::Unconfirmed:
            end(Result::Unconfirmed, Cause::NotAsked);
            break;
        }
    });
    // answeredBefore was checked above, so true is passed; the limit counts from ended, not from
    // now.
    m_confirmation->start(m_target.address, m_package.version, true, ended, options);
}

void ApUpgrade::stopWaiting()
{
    // Acts only while confirming and before the end; at any other time the call does nothing.
    if (m_ended || m_phase != Phase::Confirming || !m_confirmation)
        return;
    m_outcome.after = m_confirmation->lastVersion();
    m_confirmation->abort();
    end(Result::Unconfirmed, Cause::WaitStopped);
}

int ApUpgrade::secondsWaited() const
{
    return m_confirmation ? m_confirmation->secondsWaited() : 0;
}

void ApUpgrade::end(Result result, Cause cause)
{
    // Only the first call counts, so finished is emitted once, whichever path arrives first.
    if (m_ended)
        return;
    m_ended = true;
    if (m_confirmation)
        m_confirmation->abort();
    m_outcome.result = result;
    m_outcome.cause = cause;
    // Rounded to tenths: 12345 ms gives 123.45, which rounds to 123, then 12.3 s.
    m_outcome.seconds = m_since.isValid() ? std::round(double(m_since.elapsed()) / 100.0) / 10.0 : 0.0;
    m_outcome.detail = describe(m_outcome);
    // A try that sent nothing to the AP leaves no line.
    const bool sent = cause != Cause::UploaderNotRun && cause != Cause::UploadNotStarted;
    if (sent) {
        std::string why;
        m_outcome.recorded =
            record::append(recordEntry(m_package, m_target.address, m_outcome), &why, m_settings.recordFile);
        // A failed append keeps its reason for the report; the outcome still finishes.
        if (!m_outcome.recorded)
            m_outcome.recordError = why;
    }
    // The phase becomes Ended before finished, so a receiver reading phase() sees the end.
    setPhase(Phase::Ended);
    emit finished(m_outcome);
}

}  // namespace kavo::upgrade
