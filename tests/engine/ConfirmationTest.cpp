// The confirmation's rule: the version key and its comparison, and what a
// sequence of answers and silences (then perhaps the limit) decides.
#include "engine/upgrade/Confirmation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using tidewell::Confirmed;

namespace {

TEST(ConfirmationRule, VersionKeyComparesAsThePackageChoice)
{
    EXPECT_EQ(tidewell::VersionKey("1.4.00"), "1400");
    struct Case {
        const char* ap;
        const char* package;
        bool on;
    } cases[] = {
        {"1.4.00", "1400", true},   // the package's own version
        {"1.4.01", "1400", true},   // above it
        {"1.3.05", "1400", false},  // below it
        {"1.a.00", "1A00", true},   // letters compare without case
        {"", "1400", false},        // no version text: below every package
        {"9", "1400", true},        // compared as text, as the choice does
    };
    for (const Case& c : cases)
        EXPECT_EQ(tidewell::IsOnVersion(c.ap, c.package), c.on) << c.ap << " vs " << c.package;
}

// Each step: a version answered ("-" a silence); "T" the limit.
TEST(ConfirmationRule, DecidesFromTheAnswersSinceTheUpload)
{
    struct Case {
        std::vector<std::string> steps;
        std::optional<Confirmed> result;
        std::optional<std::string> lastVersion;
    } cases[] = {
        {{"1.3.00", "-", "-", "1.4.00"}, Confirmed::Confirmed, "1.4.00"},
        {{"1.4.00"}, Confirmed::Confirmed, "1.4.00"},  // already new at the first answer
        // Still answering old before its restart: nothing decided yet.
        {{"1.3.00", "1.3.00"}, std::nullopt, "1.3.00"},
        // Silent, then back on the old version: decided at once.
        {{"1.3.00", "-", "1.3.00"}, Confirmed::StillOld, "1.3.00"},
        {{"-", "1.2.99"}, Confirmed::StillOld, "1.2.99"},
        // The limit: answering old, silent, never answered.
        {{"1.3.00", "1.3.00", "T"}, Confirmed::StillOld, "1.3.00"},
        {{"1.3.00", "-", "T"}, Confirmed::NotBack, "1.3.00"},
        {{"-", "-", "T"}, Confirmed::NotBack, std::nullopt},
        {{"T"}, Confirmed::NotBack, std::nullopt},
        // A decision stands whatever follows.
        {{"-", "1.4.00", "-", "1.3.00", "T"}, Confirmed::Confirmed, "1.4.00"},
    };
    for (const Case& c : cases) {
        tidewell::ConfirmationRule rule("1400");
        std::string trace;
        for (const std::string& step : c.steps) {
            trace += step + " ";
            if (step == "-")
                rule.silent();
            else if (step == "T")
                rule.timeUp();
            else
                rule.answered(step);
        }
        EXPECT_EQ(rule.result(), c.result) << trace;
        EXPECT_EQ(rule.lastVersion(), c.lastVersion) << trace;
    }
}

}  // namespace
