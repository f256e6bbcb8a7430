// kavo-upgrade against simulated APs in network namespaces: `list` finds
// every AP the search finds, as text and as JSON, without privilege and
// without the trap port.
#include "devtools/netlab/NetLab.h"
#include "tests/support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kavo::test;

namespace {

#define SKIP_WITHOUT_LAB()                                 \
    do {                                                   \
        if (auto why = NetLab::skipReason(); !why.empty()) \
            GTEST_SKIP() << why;                           \
    } while (0)

// Five whole APs served by one ap-sim on addresses of their own, one AP whose
// description is too short for a version, and the PC's trap port held by
// another program (which would stop Beaconry): `list`, run as nobody,
// finds all six.
TEST(KavoUpgradeSystem, ListFindsEveryApAsTextAndAsJson)
{
    SKIP_WITHOUT_LAB();
    IsolatedEnv env;
    NetLab lab;
    lab.addHost("pc", "10.77.30.1");
    lab.addHost("aps", "10.77.30.2");
    for (int i = 11; i <= 15; ++i)
        lab.addAddress("aps", "10.77.30." + std::to_string(i));
    lab.addHost("odd", "10.77.30.9");
    const int many = lab.spawn("aps", {binDir() + "/ap-sim", "ap", "--address-first", "10.77.30.11",
                                       "--address-count", "5", "--description", "KAVO WLAN AP v. 1.3.0{n} lab"});
    const int odd = lab.spawn("odd", {binDir() + "/ap-sim", "snmp", "--description", "tiny AP"});
    const int trap = lab.spawn("pc", {binDir() + "/ap-sim", "snmp", "--port", "162"});
    for (int index : {many, odd, trap})
        ASSERT_TRUE(waitForText(lab.logPath(index) + ".out", "READY", 5000)) << readFile(lab.logPath(index) + ".err");

    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    auto list = [&](std::vector<std::string> options) {
        std::vector<std::string> command = asNobody;
        command.push_back(binDir() + "/kavo-upgrade");
        command.push_back("list");
        command.insert(command.end(), options.begin(), options.end());
        return lab.run("pc", command, 15000);
    };

    RunResult text = list({});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out,
              "10.77.30.9       -\n"
              "10.77.30.11      1.3.01\n"
              "10.77.30.12      1.3.02\n"
              "10.77.30.13      1.3.03\n"
              "10.77.30.14      1.3.04\n"
              "10.77.30.15      1.3.05\n");
    EXPECT_EQ(text.err, "");

    RunResult json = list({"--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    QJsonParseError error;
    const QJsonArray aps = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
    ASSERT_EQ(aps.size(), 6) << json.out;
    EXPECT_EQ(aps[0].toObject()["address"].toString(), "10.77.30.9");
    EXPECT_TRUE(aps[0].toObject()["version"].isNull());
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(aps[i].toObject()["address"].toString(), QString("10.77.30.1%1").arg(i));
        EXPECT_EQ(aps[i].toObject()["version"].toString(), QString("1.3.0%1").arg(i));
    }

    // Nothing answers on a segment without APs: an empty list, no failure.
    lab.stop(many);
    lab.stop(odd);
    RunResult none = list({"--json"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(none.out)).array().size(), 0) << none.out;
}

}  // namespace
