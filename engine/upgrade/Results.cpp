/*
 * Maps each AP result to its record name and, together with its cause, to an exit code and a
 * failure flag. runExitCode folds a whole run's judgements into one code, and installed decides
 * whether the package counts as being on the AP.
 */
#include "engine/upgrade/Results.h"

#include <algorithm>

namespace kavo::upgrade {

const char* resultName(Result result)
{
    switch (result) {
    case Result::Confirmed:
        return "confirmed";
    case Result::UpToDate:
        return "up-to-date";
    case Result::Planned:
        return "planned";
    case Result::Unconfirmed:
        return "unconfirmed";
    case Result::NotAnAp:
        return "not-an-ap";
    case Result::NotFound:
        return "not-found";
    case Result::NotStarted:
        return "not-started";
    case Result::StillOld:
        return "still-old";
    case Result::NotBack:
        return "not-back";
    case Result::UploadFailed:
        return "upload-failed";
    case Result::Refused:
        return "refused";
    }
    // Reached only by a value outside the enumerators.
    return "unconfirmed";
}

Judgement judge(Result result, Cause cause)
{
    switch (result) {
    case Result::Confirmed:
    case Result::UpToDate:
    case Result::Planned:
        return {0, false};
    case Result::Unconfirmed:
        // Only a confirmation that was wanted and could not be made fails.
        return cause == Cause::ConfirmationOff ? Judgement{0, false} : Judgement{1, true};
    case Result::NotAnAp:
        return {cause == Cause::Named ? 1 : 0, false};
    case Result::NotFound:
    case Result::NotStarted:
        return {1, false};
    case Result::StillOld:
    case Result::NotBack:
    case Result::UploadFailed:
        return {1, true};
    case Result::Refused:
        return {3, false};
    }
    return {1, true};
}

int runExitCode(const std::vector<std::pair<Result, Cause>>& results)
{
    int code = 0;
    bool anAp = false;
    for (const auto& [result, cause] : results) {
        const int c = judge(result, cause).exitCode;
        // A refusal ends the fold at once, since no later AP can change a 3.
        if (c == 3)
            return 3;
        code = std::max(code, c);
        if (result != Result::NotAnAp)
            anAp = true;
    }
    // An empty list, or one holding only NotAnAp results, gives 1. For example, a single {NotAnAp,
    // None} judges 0 but the run still exits 1.
    return anAp ? code : 1;
}

bool installed(Result result, Cause cause)
{
    // WaitStopped and UploaderWaitFailed leave an unconfirmed upload not counted as installed.
    return result == Result::Confirmed ||
           (result == Result::Unconfirmed && (cause == Cause::ConfirmationOff || cause == Cause::NotAsked));
}

}  // namespace kavo::upgrade
