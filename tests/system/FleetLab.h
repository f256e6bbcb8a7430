// The fleet lab: simulated APs on one segment, served by `ap-sim ap` from
// a few hosts (one per kind of restart), a package a1400.zip (version
// "1400") and kavo-upgrade run from the PC.
#pragma once

#include "devtools/netlab/NetLab.h"
#include "tests/support/TestEnv.h"
#include "tests/support/PackageMaker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fleet {

using namespace kavo::test;
namespace fs = std::filesystem;

inline constexpr const char* kSubnet = "10.77.40.";

// A group of APs on a host of its own: `count` addresses from .`first`.
struct Group {
    std::string host;
    int first = 0;
    int count = 0;
    std::vector<std::string> options;  // ap-sim ap's restart options
    std::string description = "KAVO WLAN AP v. 1.3.0{n} lab";
};

// The restart of every group: 3 s after the last ACK, silent for 4 s
// (the transfer ends 6 s after it, so the first get finds it silent).
inline std::vector<std::string> restart(std::vector<std::string> more)
{
    std::vector<std::string> o = {"--reboot-after", "3000", "--reboot", "4000"};
    o.insert(o.end(), more.begin(), more.end());
    return o;
}
inline std::vector<std::string> comesBackNew() { return restart({"--next-version", "1.4.00"}); }

inline std::string address(int n) { return kSubnet + std::to_string(n); }

class Lab {
public:
    explicit Lab(const std::vector<Group>& groups)
    {
        lab.addHost("pc", address(1));
        int hostNumber = 2;
        std::vector<int> spawned;
        for (const Group& g : groups) {
            lab.addHost(g.host, address(hostNumber++));
            for (int n = g.first; n < g.first + g.count; ++n)
                lab.addAddress(g.host, address(n));
            std::vector<std::string> command = {binDir() + "/ap-sim", "ap", "--address-first", address(g.first),
                                                "--address-count", std::to_string(g.count), "--description",
                                                g.description, "--out-dir", lab.folder()};
            command.insert(command.end(), g.options.begin(), g.options.end());
            spawned.push_back(lab.spawn(g.host, command));
        }
        for (int index : spawned)
            EXPECT_TRUE(waitForText(lab.logPath(index) + ".out", "READY", 10000))
                << readFile(lab.logPath(index) + ".err");
        firmware = std::string(20000, '\0');
        for (std::size_t i = 0; i < firmware.size(); ++i)
            firmware[i] = char(i * 7 + 3);
        package = env.root() + "/a1400.zip";
        pkgtest::writeZip(package, {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", firmware)),
                                    pkgtest::file("fw.bin", firmware)});
    }

    std::vector<std::string> command(const std::vector<std::string>& options) const
    {
        std::vector<std::string> c = {binDir() + "/kavo-upgrade", "upgrade", "--package", package};
        c.insert(c.end(), options.begin(), options.end());
        return c;
    }
    RunResult upgrade(const std::vector<std::string>& options, int timeoutMs = 120000)
    {
        return lab.run("pc", command(options), timeoutMs);
    }
    std::string reportPath() const { return env.root() + "/r.json"; }
    QJsonObject report() const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(readFile(reportPath()))).object();
    }
    // The record's lines, as objects.
    std::vector<QJsonObject> record() const
    {
        std::vector<QJsonObject> lines;
        std::istringstream in(readFile(env.root() + "/data/KAVO/upgrades.jsonl"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return lines;
    }
    // Each AP's result in a report, by address.
    static std::map<std::string, std::string> results(const QJsonObject& report)
    {
        std::map<std::string, std::string> r;
        for (const QJsonValue& v : report["aps"].toArray())
            r[v.toObject()["address"].toString().toStdString()] = v.toObject()["result"].toString().toStdString();
        return r;
    }

    IsolatedEnv env;
    NetLab lab;
    std::string package;
    std::string firmware;
};

}  // namespace fleet

#define SKIP_WITHOUT_FLEET_LAB()                                  \
    do {                                                          \
        if (auto why = kavo::test::NetLab::skipReason(); !why.empty()) \
            GTEST_SKIP() << why;                                  \
    } while (0)
