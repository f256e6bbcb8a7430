// The AP search with the real discovery program: Beaconry runs in the PC
// host of a small lab of network namespaces and finds the snmpd agents of
// two access points; the wizard reads its table and the user picks one.
// Needs root (network namespaces); skipped otherwise.
#include "apps/tidewell/ApSearch.h"
#include "tests/support/Peers.h"
#include "tests/apps/tidewell/AplistTestSupport.h"
#include "platform/ui/MessageBox.h"
#include "devtools/netlab/NetLab.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

using namespace kavo::test;
namespace fs = std::filesystem;

namespace {

// The wizard's program folder for a lab: "Beaconry" there runs the real one
// inside the PC host.
std::string LabAppDir(IsolatedEnv& env, NetLab& lab)
{
    std::string launcher = env.writeFile("app/Beaconry", "#!/bin/sh\nexec ip netns exec " + lab.ns("pc") + " " +
                                                             binDir() + "/Beaconry\n");
    ::chmod(launcher.c_str(), 0755);
    return env.root() + "/app";
}

TEST(ApSearchLab, FindsTheAgentsOfTheLabAndWritesTheChosenOne)
{
    if (auto why = NetLab::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    NetLab lab;
    lab.addHost("pc", "10.77.0.1");
    const std::pair<const char*, const char*> aps[] = {
        {"10.77.0.11", "KAVO-AP-510 Ver:1.4.2b rev 3"},
        {"10.77.0.12", "KAVO-AP-510 Ver:1.3.0c"},
    };
    int n = 0;
    for (const auto& [address, description] : aps) {
        std::string host = "ap" + std::to_string(++n);
        lab.addHost(host, address);
        std::string conf = env.writeFile(host + ".conf",
                                         std::string("rocommunity public default\nsysDescr ") + description + "\n");
        std::string state = env.root() + "/state-" + host;
        fs::create_directories(state);
        lab.spawn(host, {"env", "SNMP_PERSISTENT_DIR=" + state, "MIBS=", kavo::test::peerProgram("snmpd"), "-f", "-Lo", "-C", "-c", conf,
                         "udp:161"});
        bool answers = false;
        for (int i = 0; i < 50 && !answers; ++i)
            answers = lab.run("pc", {"env", "SNMP_PERSISTENT_DIR=" + state, "MIBS=", "snmpget", "-v1", "-c",
                                     "public", "-r", "0", "-t", "0.2", address, "1.3.6.1.2.1.1.1.0"})
                          .exitCode == 0;
        ASSERT_TRUE(answers) << "snmpd on " << host;
    }

    const std::string appDir = LabAppDir(env, lab);

    TFormAPList dialog;
    aplist_test::WhenShown pick(dialog, [](TFormAPList& d) {
        for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i)
            if (d.ListView1->topLevelItem(i)->text(0) == "10.77.0.12")
                d.ListView1->setCurrentItem(d.ListView1->topLevelItem(i));
        QTest::mouseClick(d.bbtnOK, Qt::LeftButton);
    });
    std::string version = "0";
    EXPECT_TRUE(tidewell::SearchAccessPoints(nullptr, dialog, appDir, version));
    ASSERT_TRUE(pick.shown);

    std::set<std::pair<std::string, std::string>> rows;
    for (const auto& [caption, v] : pick.seen.rows)
        rows.emplace(caption, v.value_or("<none>"));
    EXPECT_EQ(rows, (std::set<std::pair<std::string, std::string>>{{"10.77.0.11", "1.4.2b"},
                                                                   {"10.77.0.12", "1.3.0c"}}));
    EXPECT_TRUE(pick.seen.automatic);
    EXPECT_EQ(aplist_test::storedValue(kavo::settings::kIpAddress), std::string("10.77.0.12\0", 11));
    EXPECT_EQ(version, "130c");
}

// Another program holds UDP port 162 on the PC: the search says so (not
// "Access Point not found!") and the AP list still opens, in manual mode,
// where the user types the address.
TEST(ApSearchLab, ABusyTrapPortIsReportedAndTheAddressCanStillBeTyped)
{
    if (auto why = NetLab::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    IsolatedEnv env;
    NetLab lab;
    lab.addHost("pc", "10.77.8.1");
    int holder = lab.spawn("pc", {binDir() + "/udp-probe", "listen", "162", "20000"});
    ASSERT_TRUE(waitForText(lab.logPath(holder) + ".out", "READY", 5000));
    const std::string appDir = LabAppDir(env, lab);

    kavo::ui::MessageBox::clearShown();
    TFormAPList dialog;
    aplist_test::WhenShown type(dialog, [](TFormAPList& d) {
        d.Memo1->setText("10");
        d.Memo2->setText("77");
        d.Memo3->setText("8");
        d.Memo4->setText("20");
        QTest::mouseClick(d.bbtnOK, Qt::LeftButton);
    });
    std::string version = "13c";
    EXPECT_TRUE(tidewell::SearchAccessPoints(nullptr, dialog, appDir, version));
    lab.stop(holder);

    ASSERT_EQ(kavo::ui::MessageBox::shown().size(), 1u);
    const QString report = kavo::ui::MessageBox::shown()[0].text;
    EXPECT_TRUE(report.startsWith("Error: cannot listen on UDP port 162 (address in use)\nAnother program")) << report.toStdString();
    EXPECT_EQ(kavo::ui::MessageBox::shown()[0].icon, kavo::ui::Icon::Error);
    ASSERT_TRUE(type.shown);
    EXPECT_TRUE(type.seen.rows.empty());
    EXPECT_TRUE(type.seen.manual);
    EXPECT_FALSE(type.seen.automaticEnabled);
    EXPECT_EQ(aplist_test::storedValue(kavo::settings::kIpAddress), std::string("10.77.8.20\0", 11));
    EXPECT_EQ(version, "0");
    kavo::ui::MessageBox::clearShown();
}

}  // namespace
