// kavo-upgrade upgrade against a fleet of simulated APs that restart after
// their upload: confirmed only when back on the package's version; those
// that stay old or never come back reported so; the canary; a run stopped
// midway and started again.
#include "tests/system/FleetLab.h"
#include "tests/support/Peers.h"
#include "engine/package/UpdateServer.h"
#include "devtools/netlab/VsftpdConfig.h"

#include <QCryptographicHash>

#include <algorithm>
#include <fstream>

#include <csignal>

using namespace fleet;

namespace {

// 47 APs that come back on 1.4.00 and 3 already above it: every one
// confirmed or up to date, exit 0, and the report and the record say so.
// Without a terminal and without --yes nothing is done (exit 2).
TEST(FleetLab, FiftyApsAllConfirmed)
{
    SKIP_WITHOUT_FLEET_LAB();
    Lab f({{"aps", 11, 47, comesBackNew()},
           {"new", 58, 3, comesBackNew(), "KAVO WLAN AP v. 1.5.00 lab"}});

    RunResult refused = f.upgrade({"--all"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(f.record().empty());

    RunResult run = f.upgrade({"--all", "--parallel", "50", "--yes", "--report", f.reportPath()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const QJsonObject report = f.report();
    EXPECT_EQ(report["package"].toString(), "a1400.zip");
    EXPECT_EQ(report["version"].toString(), "1400");
    EXPECT_EQ(report["signature"].toString(), "none");
    EXPECT_EQ(report["sha256"].toString().size(), 64);
    const QJsonArray aps = report["aps"].toArray();
    ASSERT_EQ(aps.size(), 50) << readFile(f.reportPath());
    for (int i = 0; i < 50; ++i) {
        const QJsonObject ap = aps[i].toObject();
        EXPECT_EQ(ap["address"].toString().toStdString(), address(11 + i));  // address order
        if (i < 47) {
            EXPECT_EQ(ap["result"].toString(), "confirmed") << ap["address"].toString().toStdString();
            EXPECT_EQ(ap["before"].toString(), "1.3.0" + QString::number(i + 1).left(1));
            EXPECT_EQ(ap["after"].toString(), "1.4.00");
            EXPECT_GT(ap["seconds"].toDouble(), 6.0);  // the flash wait at least
        } else {
            EXPECT_EQ(ap["result"].toString(), "up-to-date");
            EXPECT_TRUE(ap["after"].isNull());
        }
    }
    // Each AP took the package's firmware.
    EXPECT_EQ(pkgtest::fileBytes(f.lab.folder() + "/" + address(11) + ".bin"), f.firmware);
    EXPECT_FALSE(fs::exists(f.lab.folder() + "/" + address(58) + ".bin"));

    const std::vector<QJsonObject> record = f.record();
    ASSERT_EQ(record.size(), 47u);
    for (const QJsonObject& line : record) {
        EXPECT_EQ(line["result"].toString(), "confirmed");
        EXPECT_EQ(line["package"].toString(), "a1400.zip");
        EXPECT_EQ(line["sha256"], report["sha256"]);
        EXPECT_EQ(line["after"].toString(), "1.4.00");
    }

    // Run again, nothing is older: all up to date, nothing written, and
    // nothing to ask even without --yes.
    RunResult again = f.upgrade({"--all"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(f.record().size(), 47u);
}

// Three APs that come back on the old version and two that never come
// back, among 45 that are confirmed: each reported so, exit 1.
TEST(FleetLab, StayOldAndNeverBackReportedSo)
{
    SKIP_WITHOUT_FLEET_LAB();
    Lab f({{"old", 11, 3, restart({"--stays-old"})},
           {"gone", 14, 2, restart({"--never-back"})},
           {"aps", 16, 45, comesBackNew()}});
    RunResult run = f.upgrade({"--all", "--parallel", "50", "--canary", "0", "--max-failures", "50",
                               "--confirm-seconds", "15", "--yes", "--report", f.reportPath()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const QJsonObject report = f.report();
    const auto results = Lab::results(report);
    ASSERT_EQ(results.size(), 50u) << readFile(f.reportPath());
    for (int n = 11; n <= 60; ++n)
        EXPECT_EQ(results.at(address(n)), n <= 13 ? "still-old" : n <= 15 ? "not-back" : "confirmed") << n;
    const QJsonObject old = report["aps"].toArray()[0].toObject();
    EXPECT_EQ(old["after"].toString(), "1.3.01");
    EXPECT_EQ(old["detail"].toString(), "The access point still runs firmware version 1.3.01.");
    const QJsonObject gone = report["aps"].toArray()[3].toObject();
    EXPECT_EQ(gone["detail"].toString(),
              "The access point has not answered since the upgrade. Check it before you use it.");
    EXPECT_GE(gone["seconds"].toDouble(), 15.0);

    std::map<std::string, std::string> recorded;
    for (const QJsonObject& line : f.record())
        recorded[line["address"].toString().toStdString()] = line["result"].toString().toStdString();
    EXPECT_EQ(recorded, results);
}

// The canary (the first AP in address order) comes back old: no other AP
// is touched.
TEST(FleetLab, CanaryThatStaysOldStopsTheRest)
{
    SKIP_WITHOUT_FLEET_LAB();
    Lab f({{"old", 11, 1, restart({"--stays-old"})}, {"aps", 12, 9, comesBackNew()}});
    RunResult run = f.upgrade({"--all", "--parallel", "50", "--yes", "--report", f.reportPath()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const auto results = Lab::results(f.report());
    ASSERT_EQ(results.size(), 10u);
    EXPECT_EQ(results.at(address(11)), "still-old");
    for (int n = 12; n <= 20; ++n) {
        EXPECT_EQ(results.at(address(n)), "not-started") << n;
        EXPECT_FALSE(fs::exists(f.lab.folder() + "/" + address(n) + ".bin")) << n;
    }
    EXPECT_EQ(f.record().size(), 1u);
}

// Stopped (SIGTERM) midway: no new upload starts, the running ones are
// confirmed, the report is written, exit 1. Run again, it upgrades only
// the rest.
TEST(FleetLab, StoppedMidwayThenTheRestFinished)
{
    SKIP_WITHOUT_FLEET_LAB();
    Lab f({{"aps", 11, 50, comesBackNew()}});
    const int first = f.lab.spawn(
        "pc", f.command({"--all", "--parallel", "10", "--canary", "0", "--yes", "--report", f.reportPath()}));
    ASSERT_TRUE(waitForText(f.lab.logPath(first) + ".out", " uploading", 30000));
    ASSERT_TRUE(waitForText(f.lab.logPath(first) + ".out", " confirming", 30000));
    ASSERT_EQ(::kill(static_cast<pid_t>(f.lab.pid(first)), SIGTERM), 0);
    EXPECT_EQ(f.lab.wait(first, 60000), 1) << readFile(f.lab.logPath(first) + ".err");
    const auto firstResults = Lab::results(f.report());
    int confirmed = 0, notStarted = 0;
    for (const auto& [address, result] : firstResults) {
        confirmed += result == "confirmed";
        notStarted += result == "not-started";
    }
    EXPECT_EQ(confirmed, 10);
    EXPECT_EQ(notStarted, 40);
    EXPECT_EQ(f.record().size(), 10u);

    RunResult rest = f.upgrade({"--all", "--parallel", "50", "--canary", "0", "--yes", "--report", f.reportPath()});
    EXPECT_EQ(rest.exitCode, 0) << rest.out << rest.err;
    for (const auto& [address, result] : Lab::results(f.report()))
        EXPECT_EQ(result, firstResults.at(address) == "confirmed" ? "up-to-date" : "confirmed") << address;
    EXPECT_EQ(f.record().size(), 50u);
}

}  // namespace

namespace {

// The update server on its own host of the lab, named as the wizard names
// it on the PC, offering `files` (names under the package directory); the
// path of its vsftpd configuration.
std::string serveUpdates(Lab& f, const std::map<std::string, std::string>& files)
{
    const std::string ftpRoot = f.env.root() + "/ftp";
    fs::create_directories(ftpRoot + "/pub/KAVO/Wireless/AP");
    for (const auto& [name, bytes] : files)
        std::ofstream(ftpRoot + "/pub/KAVO/Wireless/AP/" + name, std::ios::binary) << bytes;
    for (const std::string& d : {ftpRoot, ftpRoot + "/pub", ftpRoot + "/pub/KAVO", ftpRoot + "/pub/KAVO/Wireless",
                                 ftpRoot + "/pub/KAVO/Wireless/AP"})
        fs::permissions(d, fs::perms(0755));
    const std::string conf = writeVsftpdConfig(f.env.root() + "/vsftpd", ftpRoot, address(9), 21,
                                               {"pasv_enable=YES", "idle_session_timeout=15"});
    f.lab.addHost("srv", address(9));
    f.lab.spawn("srv", {peerProgram("vsftpd"), conf});
    f.lab.writeHosts("pc", "127.0.0.1 localhost\n" + address(9) + " " + tidewell::kUpdateHost + "\n");
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i)
        up = f.lab.run("pc", {"bash", "-c", "exec 3<>/dev/tcp/" + address(9) + "/21 && head -c 3 <&3 | grep -q 220"})
                 .exitCode == 0;
    EXPECT_TRUE(up) << "vsftpd does not answer";
    return conf;
}

// --server: the package the wizard would fetch (the greatest version the
// update server offers, with the wizard's directory), checked and uploaded
// like one from the disk; nothing of it stays in the temporary folder.
TEST(FleetLab, ServerPackageUpgradesEveryAp)
{
    SKIP_WITHOUT_FLEET_LAB();
    Lab f({{"aps", 11, 5, comesBackNew()}});
    const std::string conf = serveUpdates(f, {{"a1400.zip", pkgtest::fileBytes(f.package)}, {"a1305.zip", "older"}});

    RunResult run = f.lab.run("pc", {binDir() + "/kavo-upgrade", "upgrade", "--server", "--all", "--parallel", "5",
                                     "--yes", "--report", f.reportPath()},
                              120000);
    endVsftpdSessions(conf);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const QJsonObject report = f.report();
    EXPECT_EQ(report["package"].toString(), "a1400.zip");
    EXPECT_EQ(report["version"].toString(), "1400");
    for (const auto& [address, result] : Lab::results(report))
        EXPECT_EQ(result, "confirmed") << address;
    EXPECT_EQ(Lab::results(report).size(), 5u);
    EXPECT_EQ(pkgtest::fileBytes(f.lab.folder() + "/" + address(15) + ".bin"), f.firmware);
    EXPECT_FALSE(fs::exists(f.env.tempFolder() + "a1400.zip"));
    EXPECT_FALSE(fs::exists(f.env.tempFolder() + "a1400"));
}

// --server with signatures required: a package whose signature does not
// match it is refused at the download. Nothing is uploaded, nothing of it
// stays, the console says why in plain English (exit 3), and the record
// says so for each AP named, with the SHA-256 of the bytes refused.
TEST(FleetLab, ServerPackageItsSignatureRefusesIsSaidAndRecorded)
{
    SKIP_WITHOUT_FLEET_LAB();
    Lab f({{"aps", 11, 1, comesBackNew()}});
    const pkgtest::Signer vendor;
    f.env.writeFile("machine/keys/vendor.pub", vendor.publicKeyFile());
    const std::string package = pkgtest::fileBytes(f.package);
    const std::string conf =
        serveUpdates(f, {{"a1400.zip", package},
                         {"a1400.zip.minisig", vendor.sign(package + "x", pkgtest::Signer::comment("a1400.zip"))}});

    // The test's machine folder, with its key, over the fixed one.
    RunResult run = f.lab.run("pc",
                              inMachineNamespace(f.env.machineFolder(), {binDir() + "/kavo-upgrade", "upgrade",
                                                                         "--server", "--ap", address(11), "--yes"}),
                              120000);
    endVsftpdSessions(conf);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("kavo-upgrade: a1400.zip from the update server is refused by its signature check: The "
                           "package's signature does not match it. It was removed; nothing was uploaded."),
              std::string::npos)
        << run.err;
    const std::vector<QJsonObject> record = f.record();
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0]["address"].toString().toStdString(), address(11));
    EXPECT_EQ(record[0]["result"].toString(), "refused");
    EXPECT_EQ(record[0]["signature"].toString(), "refused");
    EXPECT_EQ(record[0]["package"].toString(), "a1400.zip");
    EXPECT_EQ(record[0]["sha256"].toString().toStdString(),
              QCryptographicHash::hash(QByteArray::fromStdString(package), QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_FALSE(fs::exists(f.lab.folder() + "/" + address(11) + ".bin")) << "nothing was uploaded";
    EXPECT_FALSE(fs::exists(f.env.tempFolder() + "a1400.zip"));
}

}  // namespace

namespace {

// --ap: an AP that takes the image but has no SNMP is upgraded and reported
// unconfirmed (exit 1); one already up to date is left alone (no image, no
// record line) unless --force; one that refuses the image is upload-failed.
TEST(FleetLab, ApListUnconfirmedUpToDateForcedAndRefused)
{
    SKIP_WITHOUT_FLEET_LAB();
    Lab f({{"new", 12, 1, comesBackNew(), "KAVO WLAN AP v. 1.4.00 lab"}});
    f.lab.addHost("nosnmp", address(11));
    f.lab.addHost("refuses", address(13));
    const int tftp = f.lab.spawn("nosnmp", {binDir() + "/ap-sim", "tftp", "--out", f.lab.folder() + "/nosnmp.bin"});
    const int bad = f.lab.spawn("refuses", {binDir() + "/ap-sim", "tftp", "--error-on", "wrq", "--error-code", "2"});
    for (int index : {tftp, bad})
        ASSERT_TRUE(waitForText(f.lab.logPath(index) + ".out", "listening", 10000));

    RunResult run = f.upgrade({"--ap", address(11), address(12), address(13), "--canary", "0", "--max-failures",
                               "5", "--yes", "--report", f.reportPath()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const QJsonArray aps = f.report()["aps"].toArray();
    ASSERT_EQ(aps.size(), 3) << readFile(f.reportPath());
    EXPECT_EQ(aps[0].toObject()["result"].toString(), "unconfirmed");
    EXPECT_TRUE(aps[0].toObject()["before"].isNull());
    EXPECT_EQ(pkgtest::fileBytes(f.lab.folder() + "/nosnmp.bin"), f.firmware);
    EXPECT_EQ(aps[1].toObject()["result"].toString(), "up-to-date");
    EXPECT_EQ(aps[2].toObject()["result"].toString(), "upload-failed");
    EXPECT_FALSE(aps[2].toObject()["detail"].toString().isEmpty());
    EXPECT_FALSE(fs::exists(f.lab.folder() + "/" + address(12) + ".bin"));
    std::vector<std::string> recorded;
    for (const QJsonObject& line : f.record())
        recorded.push_back(line["address"].toString().toStdString() + " " + line["result"].toString().toStdString());
    std::sort(recorded.begin(), recorded.end());  // written as each AP ends
    EXPECT_EQ(recorded, (std::vector<std::string>{address(11) + " unconfirmed", address(13) + " upload-failed"}));

    RunResult forced = f.upgrade({"--ap", address(12), "--force", "--yes", "--report", f.reportPath()});
    EXPECT_EQ(forced.exitCode, 0) << forced.out << forced.err;
    EXPECT_EQ(Lab::results(f.report()).at(address(12)), "confirmed");
    EXPECT_EQ(pkgtest::fileBytes(f.lab.folder() + "/" + address(12) + ".bin"), f.firmware);
}

}  // namespace
