// The administrator's UpdateServer value: what it names, and what it refuses.
#include "engine/package/UpdateServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using tidewell::ParseServerAddress;
using tidewell::ServerAddress;

// Each case pairs an administrator's value with the address it must parse to, or with nullopt when
// it must be refused. A value without a port gets port 21, so "mirror.lan" gives 21 and
// "mirror.lan:2121" gives 2121. Spaces and tabs around the value are dropped. Colons may appear
// inside the host only within brackets, and brackets may hold only an IPv6 address.
TEST(UpdateServer, ValuesGiveHostAndPort)
{
    struct Case {
        std::string value;
        // nullopt means the value must be refused; otherwise the parse must give exactly this host
        // text and port.
        std::optional<ServerAddress> server;
    } cases[] = {
        {"mirror.lan", ServerAddress{"mirror.lan", 21}},
        {"mirror.lan:2121", ServerAddress{"mirror.lan", 2121}},
        {"  mirror.lan:2121\t", ServerAddress{"mirror.lan", 2121}},
        {"Mirror-1.example.org.", ServerAddress{"Mirror-1.example.org.", 21}},
        {"ftp_mirror", ServerAddress{"ftp_mirror", 21}},
        {"10.1.2.3", ServerAddress{"10.1.2.3", 21}},
        {"10.1.2.3:65535", ServerAddress{"10.1.2.3", 65535}},
        {"010.001.002.003:0021", ServerAddress{"10.1.2.3", 21}},  // decimal, never octal
        {"[fd00::1]", ServerAddress{"fd00::1", 21}},
        {"[fd00::1]:2121", ServerAddress{"fd00::1", 2121}},
        {"[::ffff:10.1.2.3]:1", ServerAddress{"::ffff:10.1.2.3", 1}},
        // Refused: never a host, never a port's low 16 bits.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {":2121", std::nullopt},
        {"[]:2121", std::nullopt},
        {"mirror.lan:", std::nullopt},
        {"mirror.lan:0", std::nullopt},
        {"mirror.lan:65536", std::nullopt},
        {"mirror.lan:67557", std::nullopt},  // 2021 + 65536
        {"mirror.lan:99999999999999999999", std::nullopt},
        {"mirror.lan:-21", std::nullopt},
        {"mirror.lan:+21", std::nullopt},
        {"mirror.lan:21x", std::nullopt},
        {"mirror.lan:21:22", std::nullopt},
        {"fd00::1", std::nullopt},  // without brackets its last group could be a port
        {"fd00::1:2121", std::nullopt},
        {"[fd00::1", std::nullopt},
        {"[fd00::1]2121", std::nullopt},
        {"[10.1.2.3]:21", std::nullopt},
        {"[mirror.lan]:21", std::nullopt},
        {"10.1.2", std::nullopt},
        {"10.1.2.256", std::nullopt},
        {"mirror lan", std::nullopt},
        {"anonymous@mirror.lan", std::nullopt},
        {"ftp://mirror.lan/", std::nullopt},
        {"mirror.lan/pub", std::nullopt},
        {"mirror..lan", std::nullopt},
        {".mirror.lan", std::nullopt},
        {"-mirror.lan", std::nullopt},
        {"mirror.lan\r\nQUIT", std::nullopt},
        {std::string("mirror\0.lan", 11), std::nullopt},
        {"m\xc3\xbcller.lan", std::nullopt},
        {std::string(64, 'a') + ".lan", std::nullopt},
        {std::string(63, 'a') + ".lan", ServerAddress{std::string(63, 'a') + ".lan", 21}},
    };
    for (const Case& c : cases) {
        // Names the value in any failure message, so the failing case can be found among the many
        // in the table.
        SCOPED_TRACE("value \"" + c.value + "\"");
        // Both sides are optionals. The test fails if a refused value parses, if an accepted value
        // is refused, or if the host or port differs.
        EXPECT_EQ(ParseServerAddress(c.value), c.server);
    }
}
