// The one rule for names that become paths below a folder, and the lookup
// of such names without regard to case.
#include "common/Containment.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace kavo::contain;
namespace fs = std::filesystem;

// Each name goes through splitName, and its parts are compared only when the expected status is
// Ok.
TEST(Containment, SplitName)
{
    struct Case {
        std::string name;
        NameStatus status;
        std::vector<std::string> parts;
    };
    // Both slash and backslash separate parts, and "." or empty parts drop out. A leading
    // separator, a drive letter, any ".." part or a control character refuses the whole name.
    const Case cases[] = {
        {"a/b\\c", NameStatus::Ok, {"a", "b", "c"}},
        {"./a//b/.", NameStatus::Ok, {"a", "b"}},
        {"a/.hidden/f..bin", NameStatus::Ok, {"a", ".hidden", "f..bin"}},
        {"", NameStatus::Empty, {}},
        {"./", NameStatus::Empty, {}},
        {"/etc/passwd", NameStatus::LeavesFolder, {}},
        {"\\x", NameStatus::LeavesFolder, {}},
        {"C:x", NameStatus::LeavesFolder, {}},
        {"a/../b", NameStatus::LeavesFolder, {}},
        {"a/... /b", NameStatus::LeavesFolder, {}},  // Windows trims it to ".."
        {"./d:\\x", NameStatus::LeavesFolder, {}},
        {std::string("..\0x", 4), NameStatus::ControlCharacter, {}},
        {"a\tb", NameStatus::ControlCharacter, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(splitName(c.name, parts), c.status) << c.name;
        if (c.status == NameStatus::Ok) {
            EXPECT_EQ(parts, c.parts) << c.name;
        }
    }
}

TEST(Containment, FindWithoutCase)
{
    // Below x, two/ holds a.txt and A.TXT, which differ only in case, and link points at a folder
    // outside x.
    kavo::test::IsolatedEnv env;
    const std::string root = env.root() + "/x";
    env.writeFile("x/Sub/FW.bin", "f");
    env.writeFile("x/two/a.txt", "1");
    env.writeFile("x/two/A.TXT", "2");
    env.writeFile("elsewhere/f.bin", "e");
    fs::create_directory_symlink(env.root() + "/elsewhere", root + "/link");

    // A backslash and mixed case still reach the single match, and the path comes back with the
    // case it has on disk.
    const Located found = findNameWithoutCase(root, "sub\\fw.BIN");
    EXPECT_EQ(found.status, Lookup::Found);
    EXPECT_EQ(found.path, root + "/Sub/FW.bin");
    // When two entries match without case, the result is Ambiguous rather than either file.
    EXPECT_EQ(findNameWithoutCase(root, "two/a.txt").status, Lookup::Ambiguous);
    EXPECT_EQ(findNameWithoutCase(root, "sub/none").status, Lookup::Missing);
    EXPECT_EQ(findNameWithoutCase(root, "link/f.bin").status, Lookup::Missing) << "a link is never entered";
    // A leading ".." gives Missing instead of a path outside root.
    EXPECT_EQ(findNameWithoutCase(root, "../elsewhere/f.bin").status, Lookup::Missing);
    EXPECT_TRUE(directlyBelow(root + "/Sub", root));
    // Sub/.. is root itself, so it is not below root.
    EXPECT_FALSE(directlyBelow(root + "/Sub/..", root));
    EXPECT_FALSE(directlyBelow(root + "/link/..", root + "/link")) << "links followed";
}

}  // namespace
