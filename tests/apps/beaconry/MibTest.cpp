// The MIB component: the built-in names, our module file, and the files
// it must refuse.
#include "tests/support/TestEnv.h"

#include "engine/snmp/SnmpEvents.h"
#include "engine/snmp/SnmpMib.h"

#include <gtest/gtest.h>

using namespace snmp;
using kavo::test::IsolatedEnv;

namespace {

// Without any Load call, SnmpMib already resolves the system group and enterprises from names it
// has built in; an unknown name throws SnmpError.
TEST(SnmpMib, KnowsTheSystemGroupWithoutAFile)
{
    SnmpMib mib;
    EXPECT_EQ(mib.NameToOid("sysDescr"), "1.3.6.1.2.1.1.1");
    EXPECT_EQ(mib.NameToOid("sysServices"), "1.3.6.1.2.1.1.7");
    EXPECT_EQ(mib.NameToOid("system"), "1.3.6.1.2.1.1");
    EXPECT_EQ(mib.NameToOid("enterprises"), "1.3.6.1.4.1");
    EXPECT_THROW(mib.NameToOid("apFirmwareVersion"), SnmpError);
    // Lookup is case-sensitive, so "sysdescr" misses "sysDescr" and throws.
    EXPECT_THROW(mib.NameToOid("sysdescr"), SnmpError);  // names are exact
}

TEST(SnmpMib, LoadsTheModuleShippedBesideTheProgram)
{
    SnmpMib mib;
    ASSERT_NO_THROW(mib.Load(kavo::test::binDir() + "/AT76C510.mib"));
    // Loading the module file adds its names beside the built-in ones, and sysDescr still resolves
    // afterwards.
    EXPECT_EQ(mib.NameToOid("apMib"), "1.3.6.1.4.1.41130.1.510");
    EXPECT_EQ(mib.NameToOid("apFirmwareVersion"), "1.3.6.1.4.1.41130.1.510.1.1");
    EXPECT_EQ(mib.NameToOid("apUpgradeBlocksReceived"), "1.3.6.1.4.1.41130.1.510.3.2");
    EXPECT_EQ(mib.NameToOid("sysDescr"), "1.3.6.1.2.1.1.1");
}

TEST(SnmpMib, ReadsBothAssignmentFormsPastOtherConstructs)
{
    // parse resolves each name against the given seed map and the module's own names, so child,
    // written before top, still gets top's OID; text inside comments and quoted strings, and the
    // "::= 3" of a TRAP-TYPE, assign nothing.
    auto names = SnmpMib::parse(R"(
        TEST-MIB DEFINITIONS ::= BEGIN
        IMPORTS enterprises, OBJECT-TYPE FROM RFC1155-SMI;
        -- a comment with ::= { nowhere 1 } in it -- later   OBJECT IDENTIFIER
        Entry ::= SEQUENCE { aIndex INTEGER, anOid OBJECT IDENTIFIER }
        child OBJECT-TYPE
            SYNTAX INTEGER { off(0), on(1) }
            DESCRIPTION "text with ::= { fake 9 } and -- no comment"
            ::= { top 4 }
        top OBJECT IDENTIFIER ::= { enterprises 7 }
        aTrap TRAP-TYPE ENTERPRISE top VARIABLES { child } ::= 3
        END
    )",
                                {{"enterprises", "1.3.6.1.4.1"}});
    // The seed enterprises is left out of the result; top is 1.3.6.1.4.1 plus arc 7, giving
    // 1.3.6.1.4.1.7, and child adds arc 4, giving 1.3.6.1.4.1.7.4.
    std::map<std::string, std::string> expected = {{"top", "1.3.6.1.4.1.7"}, {"child", "1.3.6.1.4.1.7.4"}};
    EXPECT_EQ(names, expected);
}

TEST(SnmpMib, RefusesFilesItCannotReadAndKeepsWhatItHad)
{
    IsolatedEnv env;
    SnmpMib mib;
    // This name is loaded first so that the final check can show that failed loads keep it.
    mib.Load(env.writeFile("good.mib", "GOOD DEFINITIONS ::= BEGIN good OBJECT IDENTIFIER ::= { enterprises 1 } END"));
    const std::string module = "BAD DEFINITIONS ::= BEGIN\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no module header", "bad OBJECT IDENTIFIER ::= { enterprises 2 }\nEND"},
        {"no END", module + "bad OBJECT IDENTIFIER ::= { enterprises 2 }"},
        {"unknown parent", module + "bad OBJECT IDENTIFIER ::= { nowhere 2 }\nEND"},
        {"circular", module + "bad OBJECT IDENTIFIER ::= { other 1 }\nother OBJECT IDENTIFIER ::= { bad 1 }\nEND"},
        {"no number", module + "bad OBJECT IDENTIFIER ::= { enterprises }\nEND"},
        {"number too large", module + "bad OBJECT IDENTIFIER ::= { enterprises 4294967296 }\nEND"},
        {"several arcs", module + "bad OBJECT IDENTIFIER ::= { enterprises 2 3 }\nEND"},
        {"string not closed", module + "bad OBJECT-TYPE DESCRIPTION \"open ::= { enterprises 2 }\nEND"},
        {"object type without value", module + "bad OBJECT-TYPE SYNTAX INTEGER\nEND"},
        {"assigned twice", module + "bad OBJECT IDENTIFIER ::= { enterprises 2 }\nbad OBJECT IDENTIFIER ::= { enterprises 3 }\nEND"},
    };
    for (const auto& c : cases) {
        // Some files assign bad validly before their fault, such as its first line in "assigned
        // twice", yet bad must stay unknown; 4294967296 is 2^32, one past the largest 32-bit arc.
        EXPECT_THROW(mib.Load(env.writeFile("bad.mib", c.text)), SnmpError) << c.what;
        EXPECT_THROW(mib.NameToOid("bad"), SnmpError) << c.what;
    }
    EXPECT_THROW(mib.Load(""), SnmpError);
    EXPECT_THROW(mib.Load(env.root() + "/missing.mib"), SnmpError);
    // An empty path, a missing file and a folder each throw as well.
    EXPECT_THROW(mib.Load(env.root()), SnmpError);  // a folder
    EXPECT_EQ(mib.NameToOid("good"), "1.3.6.1.4.1.1");
}

}  // namespace
