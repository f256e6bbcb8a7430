// The wizard's rules without a window: the start-up checks, the version
// texts, the listing rule and the package choice, the dialog filters.
#include "common/PathText.h"
#include "engine/ftp/RemoteListing.h"
#include "engine/package/Rules.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kavo::platform::OsVersion;
namespace tw = tidewell;

TEST(OsKind, Classification)
{
    struct Case {
        int platform, major, minor;
        int kind;
        bool refused;
    } cases[] = {
        {OsVersion::PlatformWindows9x, 4, 90, 0, false},  // Me
        {OsVersion::PlatformWindows9x, 4, 10, 1, false},  // 98
        {OsVersion::PlatformWindows9x, 4, 0, 2, true},    // 95
        {OsVersion::PlatformWindows9x, 4, 3, 5, true},
        {OsVersion::PlatformNT, 4, 0, 3, false},
        {OsVersion::PlatformNT, 5, 1, 4, false},          // XP
        {OsVersion::PlatformNT, 10, 0, 4, false},
        {OsVersion::PlatformNT, 3, 51, 5, true},
        {OsVersion::PlatformWin32s, 3, 10, 5, true},
        {OsVersion::PlatformOther, 6, 1, 5, false},       // no Windows version to refuse
    };
    for (const Case& c : cases) {
        OsVersion v{c.platform, c.major, c.minor};
        int kind = tw::ComputeOsKind(v);
        EXPECT_EQ(kind, c.kind) << c.platform << " " << c.major << "." << c.minor;
        EXPECT_EQ(tw::OsRefused(kind, v), c.refused) << c.platform << " " << c.major << "." << c.minor;
    }
}

// A path below `folder` as the wizard composes it, with this platform's separator.
std::string below(const std::string& folder, std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', kavo::platform::kSeparator);
    return folder + kavo::platform::kSeparator + relative;
}

// A path's length as the system's path search counts it: UTF-16 units on
// Windows (a letter outside ASCII is one), bytes elsewhere.
std::size_t searchedLength(const std::string& path)
{
#ifdef _WIN32
    return kavo::pathLength(path);
#else
    return path.size();
#endif
}

TEST(FileInFolder, LooksOnlyDirectlyInTheFolder)
{
    kavo::test::IsolatedEnv env;
    const std::string appDir = env.root() + "/app";
    env.writeFile("app/Beaconry", "x");
    env.writeFile("app/Update/Flashpost", "x");
    EXPECT_EQ(tw::FileInFolder(appDir, "Beaconry"), searchedLength(below(appDir, "Beaconry")));
    EXPECT_EQ(tw::FileInFolder(appDir, "Flashpost"), 0u);
#ifdef _WIN32
    // The system's path search, which finds a folder as well.
    EXPECT_EQ(tw::FileInFolder(appDir, "Update"), searchedLength(below(appDir, "Update")));
#else
    EXPECT_EQ(tw::FileInFolder(appDir, "Update"), 0u) << "a folder is not a file";
#endif
    EXPECT_EQ(tw::FileInFolderOrUpdate(appDir, "Beaconry"), below(appDir, "Beaconry"));
    EXPECT_EQ(tw::FileInFolderOrUpdate(appDir, "Flashpost"), below(appDir, "Update/Flashpost"));
    EXPECT_EQ(tw::FileInFolderOrUpdate(appDir, "none"), below(appDir, "Update/none"));
}

TEST(VersionText, TextsAndTheirOrder)
{
    EXPECT_EQ(tw::VersionText("readme.zip"), "eadm");
    EXPECT_EQ(tw::VersionText("a14.zip"), "14.z");
    EXPECT_EQ(tw::VersionText("ab"), "b");
    EXPECT_EQ(tw::VersionText("a"), "");
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"14", "13c", 1},    {"1305", "13c", -1}, {"1400", "13c", 1}, {"9", "10", 1},
        {"14.z", "14", 1},   {"1400", "14", 1},   {"eadm", "0", 1},   {"13C", "13c", 0},
        {"", "0", -1},       {"ab", "AB", 0},     {"_", "a", 1},      // "_" (0x5F) sorts above "A"
    };
    for (const Case& c : cases) {
        int r = tw::CompareVersionText(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(QtFileFilter, WindowsFiltersInQtsForm)
{
    EXPECT_EQ(tw::QtFileFilter("ZIP Files (*.ZIP)|*.zip;"), "ZIP Files (*.ZIP) (*.zip)");
    EXPECT_EQ(tw::QtFileFilter("Text|*.txt;*.log|All|*.*"), "Text (*.txt *.log);;All (*.*)");
}

// ---- The listing rule and the choice ----

TEST(RemoteListing, EntryNamesOfListingLines)
{
    struct Case {
        const char* line;
        const char* name;  // nullptr: no entry
    } cases[] = {
        {"-rw-r--r--    1 0        0          100000 Dec 11 16:48 a1400.zip", "a1400.zip"},
        {"drwxr-xr-x 2 ftp ftp 4096 Jan  1  2002 archive", "archive"},
        {"-rw-r--r-- 1 owner group 12 Mar 3 2003 name with  spaces .zip", "name with  spaces .zip"},
        {"total 12", nullptr},
        {"TOTAL 0", nullptr},
        {"totals 1 0 0 1 Jan 1 2002 a1.zip", "a1.zip"},
        {"-rw-r--r-- 1 0 0 1 Jan 1 2002", nullptr},
        {"-rw-r--r-- 1 0 0 1 Jan 1 2002 ", nullptr},
        {"", nullptr},
        {"lrwxrwxrwx 1 0 0 7 Jan 1 2002 a1.zip -> ../x", "a1.zip -> ../x"},
    };
    for (const Case& c : cases) {
        auto name = tw::ListingEntryName(c.line);
        if (!c.name)
            EXPECT_FALSE(name) << c.line;
        else
            EXPECT_EQ(name.value_or("<none>"), c.name) << c.line;
    }
}

TEST(RemoteListing, OnlyPlainFileNames)
{
    for (const std::string& ok : std::vector<std::string>{"a1400.zip", "a b.zip", "a\xC3\xA9.zip", ".a", "console.zip", std::string(255, 'a')})
        EXPECT_TRUE(tw::PlainFileName(ok)) << ok;
    // Names Windows cannot hold are refused on every platform too.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "...", "../a1400.zip", "sub/a1400.zip", "a\\1400.zip", std::string("a\0.zip", 6),
                            "a\x01.zip", "a\t.zip", "a\x7F.zip", std::string(256, 'a'), "a:1400.zip", "a?.zip",
                            "a*.zip", "a\".zip", "a<b.zip", "a>b.zip", "a|b.zip", "a1400.zip.", "a1400.zip ", "nul",
                            "AUX.zip", "com1", "Lpt9.txt", "con .zip", "CONOUT$",
                            // The superscript digits 1, 2 and 3 (UTF-8) name the same devices.
                            "COM\xC2\xB9", "com\xC2\xB2.zip", "Lpt\xC2\xB3", "LPT\xC2\xB9 .txt"})
        EXPECT_FALSE(tw::PlainFileName(bad)) << bad;
    // Other superscripts and digits after COM and LPT are plain names.
    for (const std::string& ok : std::vector<std::string>{"COM\xC2\xB9x", "COM\xE2\x81\xB4", "com0", "LPT10.zip", "COM\xC2\xB9\xC2\xB2"})
        EXPECT_TRUE(tw::PlainFileName(ok)) << ok;
}

TEST(RemoteListing, TheChoice)
{
    struct Case {
        std::vector<std::string> names;
        const char* apVersion;
        int choice;
        const char* newVersion;
    } cases[] = {
        {{"a1305.zip", "a1400.zip"}, "13c", 1, "1400"},   // 1305 below 13c, 1400 above
        {{"a1400.zip"}, "14", 0, "1400"},
        {{"a14.zip"}, "14", 0, "14.z"},
        {{"a1305.zip"}, "1305", -1, "0"},                 // not above the AP's version
        {{"b1500.zip", "readme"}, "0", 1, "eadm"},        // no "a": never; "readme" has one
        {{"archive"}, "0", 0, "rchi"},                    // a directory takes part like a file
        {{"a1400.zip", "a1400-copy.zip", "A1400.ZIP"}, "0", 0, "1400"},  // first of equals
        {{"a9.zip", "a10.zip"}, "0", 0, "9.zi"},          // 9 sorts above 10
        {{"a", "x"}, "0", -1, "0"},                       // "" is not above "0"
        {{"../a9999.zip", "a\x01" "999.zip", std::string(300, 'a'), "a1400.zip"}, "0", 3, "1400"},
        {{"..", "."}, "0", -1, "0"},
        {{"a1305.zip", "a1400.zip.minisig"}, "0", 0, "1305"},  // a signature file is no package
        {{"a1400.zip.minisig"}, "0", -1, "0"},
    };
    for (const Case& c : cases) {
        std::string version;
        EXPECT_EQ(tw::ChoosePackage(c.names, c.apVersion, version), c.choice) << c.names[0];
        EXPECT_EQ(version, c.newVersion) << c.names[0];
    }
}

}  // namespace
