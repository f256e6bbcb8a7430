// The AP's address as the user typed it: four groups of digits are four
// decimal octets (a leading 0 is not octal) and never a host name; replies
// are matched to it as numbers.
#include "common/DottedAddress.h"
#include "tests/apps/flashpost/UploaderTestSupport.h"

#include <QJsonDocument>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using namespace uptest;

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(TypedAddress, FourDigitGroupsAreDecimalOctetsAndNothingNumericIsAName)
{
    using K = kavo::TypedAddress;
    struct Case {
        const char* text;
        K::Kind kind;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"192.168.1.010", K::Ipv4, ip(192, 168, 1, 10)},   // not 192.168.1.8
        {"10.08.0.1", K::Ipv4, ip(10, 8, 0, 1)},           // 08 is no octal number, and no name either
        {"010.083.000.011", K::Ipv4, ip(10, 83, 0, 11)},
        {"0000000000255.0.0.1", K::Ipv4, ip(255, 0, 0, 1)},
        {"0.0.0.0", K::Ipv4, 0},
        {"255.255.255.255", K::Ipv4, 0xFFFFFFFFu},
        {"1.2.3.256", K::Invalid, 0},
        {"99999999999.0.0.1", K::Invalid, 0},
        {"10.83.11", K::Invalid, 0},       // the short forms other readers take
        {"167772171", K::Invalid, 0},
        {"1.2.3.4.5", K::Invalid, 0},
        {"1..3.4", K::Invalid, 0},
        {".1.2.3", K::Invalid, 0},
        {"1.2.3.", K::Invalid, 0},
        {"", K::Invalid, 0},
        {"ap1.example", K::Name, 0},
        {"0x0a.0.0.1", K::Name, 0},
        {" 10.0.0.1 ", K::Ipv4, ip(10, 0, 0, 1)},  // blanks around it: never a name for the resolver
        {"::1", K::Name, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const kavo::TypedAddress r = kavo::readTypedAddress(c.text);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == K::Ipv4) {
            EXPECT_EQ(r.ipv4, c.address);
        }
    }
}

// On the loopback every 127.x.y.z is this machine: an AP listens on the
// address the decimal reading gives, a decoy on the one an octal reading
// would give, both on the same port.
TEST(TypedAddressUpload, TheUploadGoesToTheDecimalReadingAndItsRepliesAreAccepted)
{
    struct Case {
        const char* typed;
        const char* ap;
        const char* decoy;  // nullptr: none
    };
    const Case cases[] = {
        {"127.0.0.010", "127.0.0.10", "127.0.0.8"},
        {"127.0.0.08", "127.0.0.8", nullptr},
        {"127.000.000.001", "127.0.0.1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Scene scene;
        const std::string bytes = randomBytes(1300, 9);
        scene.install("pkg/fw.bin", bytes);
        scene.setAddress(c.typed);
        ApSim sim({"--address", c.ap});
        std::unique_ptr<ApSim> decoy;
        if (c.decoy)
            decoy = std::make_unique<ApSim>(QStringList{"--address", c.decoy, "--port", QString::number(sim.port())});
        Dialog d(fastParams(sim.port()));
        d.init();
        ASSERT_TRUE(d.waitForStatus(kCompleted, 10000)) << d.texts().join('|').toStdString();
        EXPECT_FALSE(d.texts().contains("Invalid Packet"));
        EXPECT_EQ(d->m_edtAddress->text(), c.typed) << "the address stays as typed";
        const QJsonObject report = sim.report(true);
        EXPECT_TRUE(report.value("valid").toBool()) << QJsonDocument(report).toJson().toStdString();
        EXPECT_EQ(report.value("requests").toInt(), 1);
        EXPECT_EQ(sim.image(), bytes);
        if (decoy) {
            const QJsonObject nothing = decoy->report(true);
            EXPECT_EQ(nothing.value("requests").toInt(), 0) << QJsonDocument(nothing).toJson().toStdString();
            EXPECT_EQ(nothing.value("data_packets").toInt(), 0);
        }
    }
}

}  // namespace
