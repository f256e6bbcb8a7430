// The wait for confirmation as it is without --confirm-seconds and without
// a ConfirmSeconds setting: 180 s after the transfer's end, an AP that never
// came back is reported not back, and no sooner.
#include "tests/system/FleetLab.h"

using namespace fleet;

namespace {

TEST(FleetTiming, NotBackAfterTheDefault180Seconds)
{
    SKIP_WITHOUT_FLEET_LAB();
    Lab f({{"gone", 11, 2, restart({"--never-back"})}, {"aps", 13, 1, comesBackNew()}});
    RunResult run = f.upgrade({"--ap", address(11), address(12), address(13), "--parallel", "3", "--canary", "0",
                               "--max-failures", "5", "--yes", "--report", f.reportPath()},
                              260000);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const QJsonArray aps = f.report()["aps"].toArray();
    ASSERT_EQ(aps.size(), 3) << readFile(f.reportPath());
    for (int i = 0; i < 2; ++i) {
        const QJsonObject gone = aps[i].toObject();
        EXPECT_EQ(gone["result"].toString(), "not-back");
        // The upload and its flash wait (about 6 s), then 180 s and at most
        // one more get.
        EXPECT_GE(gone["seconds"].toDouble(), 186.0);
        EXPECT_LE(gone["seconds"].toDouble(), 192.0);
    }
    EXPECT_EQ(aps[2].toObject()["result"].toString(), "confirmed");
    EXPECT_LT(aps[2].toObject()["seconds"].toDouble(), 30.0);
}

}  // namespace
