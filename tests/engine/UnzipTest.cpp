// Unpacking a package (folders, modes, overwriting, zip bombs) and clearing
// the extraction folder, which never reaches above the temporary folder
// nor follows a link.
#include "tests/support/FakeServices.h"
#include "tests/support/PackageMaker.h"
#include "common/PathText.h"
#include "engine/package/Rules.h"
#include "tests/support/TestEnv.h"
#include "engine/package/Unzip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace tw = tidewell;
using kavo::pathFromUtf8;
using kavo::test::readFile;
using pkgtest::Entry;

TEST(Unzip, FoldersModesAndOverwriting)
{
    kavo::test::IsolatedEnv env;
    const std::string dest = env.tempFolder() + "x";
    fs::create_directories(pathFromUtf8(dest));
    env.writeFile("tmp/x/old.txt", "old");
    const std::string pkg = env.root() + "/p.zip";
    pkgtest::writeZip(pkg, {pkgtest::file("old.txt", "new"), pkgtest::file("a/b/c.txt", "c"),
                            pkgtest::folder("empty/"), pkgtest::file("run", "#!/bin/sh\n", 06755)});
    std::string why;
    const fs::path cwd = fs::current_path();
    ASSERT_TRUE(tw::UnpackPackage(pkg, dest, &why)) << why;
    EXPECT_EQ(fs::current_path(), cwd) << "the current folder comes back";
    EXPECT_EQ(readFile(dest + "/old.txt"), "new");
    EXPECT_EQ(readFile(dest + "/a/b/c.txt"), "c");
    EXPECT_TRUE(fs::is_directory(pathFromUtf8(dest + "/empty")));
#ifndef _WIN32  // Windows files have no mode bits
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/run").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "executable bits kept";
    EXPECT_FALSE(st.st_mode & (S_ISUID | S_ISGID)) << "never set-user or set-group";
#endif
}

// A package that unpacks to more than the limits is refused as it is
// unpacked, whatever its headers say, and leaves nothing behind.
struct Bomb {
    const char* what;
    std::vector<Entry> (*entries)();
    const char* reason;
    bool understate = false;
};

void PrintTo(const Bomb& b, std::ostream* os) { *os << b.what; }

// `count` empty files, a hundred to a folder: the folders made on the way
// must go too, and no folder grows large (wine looks a new name up among
// all of its folder's names, case-blind, so 10000 files in one folder take
// minutes there instead of seconds).
std::vector<Entry> emptyFiles(std::size_t count)
{
    std::vector<Entry> files;
    for (std::size_t i = 0; i < count; ++i)
        files.push_back(pkgtest::file("d" + std::to_string(i / 100) + "/f" + std::to_string(i % 100), ""));
    return files;
}

class UnzipBomb : public ::testing::TestWithParam<Bomb> {};

TEST_P(UnzipBomb, IsRefusedAndLeavesNothing)
{
    const Bomb& c = GetParam();
    kavo::test::IsolatedEnv env;
    const std::string dest = env.tempFolder() + "x";
    fs::create_directories(pathFromUtf8(dest));
    const std::string pkg = env.root() + "/bomb.zip";
    pkgtest::writeZip(pkg, c.entries());
    if (c.understate)
        pkgtest::understateSizes(pkg, 1000);
    std::string why;
    EXPECT_FALSE(tw::UnpackPackage(pkg, dest, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_TRUE(fs::is_empty(pathFromUtf8(dest))) << "nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, UnzipBomb,
    ::testing::Values(
        Bomb{"OneEntryBeyondTheSize",
             [] {
                 return std::vector<Entry>{pkgtest::file("a.txt", "a"),
                                           pkgtest::zeros("big", tw::kMaxUnpackedBytes + 1)};
             },
             "announces"},
        Bomb{"BeyondTheSizeHeadersUnderstatingIt",
             [] {
                 return std::vector<Entry>{pkgtest::file("a.txt", "a"),
                                           pkgtest::zeros("big", tw::kMaxUnpackedBytes + (1 << 20))};
             },
             "unpacks", true},
        Bomb{"SeveralEntriesBeyondTheSizeTogetherHeadersUnderstatingThem",
             [] {
                 return std::vector<Entry>{pkgtest::zeros("d/one", tw::kMaxUnpackedBytes / 2 + 1),
                                           pkgtest::zeros("d/two", tw::kMaxUnpackedBytes / 2 + 1)};
             },
             "unpacks", true},
        Bomb{"OneEntryTooMany", [] { return emptyFiles(tw::kMaxEntries + 1); }, "entries"}),
    [](const auto& info) { return std::string(info.param.what); });

// Exactly at the limits is fine.
TEST(Unzip, AsManyEntriesAsAllowedUnpack)
{
    kavo::test::IsolatedEnv env;
    const std::string dest = env.tempFolder() + "x";
    fs::create_directories(pathFromUtf8(dest));
    const std::string pkg = env.root() + "/full.zip";
    pkgtest::writeZip(pkg, emptyFiles(tw::kMaxEntries));
    std::string why;
    EXPECT_TRUE(tw::UnpackPackage(pkg, dest, &why)) << why;
    EXPECT_TRUE(fs::exists(pathFromUtf8(dest + "/d99/f99")));
}

TEST(ClearFolder, DeletesOnlyFilesDirectlyInsideAFolderBelowTheTemporaryFolder)
{
    kavo::test::IsolatedEnv env;
    kavo::platform::FakeServices fake;
    kavo::platform::ScopedServices scoped(fake);
    const std::string temp = env.tempFolder();
    const std::string ro = env.writeFile("tmp/x/ro.txt", "r");
    // On Windows: the read-only attribute.
    fs::permissions(pathFromUtf8(ro), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    env.writeFile("tmp/x/sub/kept.txt", "k");
    env.writeFile("tmp/top.txt", "t");
    env.writeFile("beside.txt", "b");

    tw::ClearFolder(temp + "x");
    EXPECT_FALSE(fs::exists(pathFromUtf8(ro)));
    EXPECT_TRUE(fs::exists(pathFromUtf8(temp + "x/sub/kept.txt")));

    // Never the temporary folder itself, nor above it.
    for (std::string refused : {temp, temp.substr(0, temp.size() - 1), env.root(), temp + "x/..", temp + "."})
        tw::ClearFolder(refused);
    EXPECT_TRUE(fs::exists(pathFromUtf8(temp + "top.txt")));
    EXPECT_TRUE(fs::exists(pathFromUtf8(env.root() + "/beside.txt")));
}

// A link in the folder goes, its target stays; a folder found through a
// link is not cleared.
TEST(ClearFolder, LinksAreNeverFollowed)
{
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which wine cannot make (nor may users on Windows by default)";
#else
    kavo::test::IsolatedEnv env;
    kavo::platform::FakeServices fake;
    kavo::platform::ScopedServices scoped(fake);
    const std::string temp = env.tempFolder();
    const std::string target = env.writeFile("tmp/target.txt", "t");
    env.writeFile("tmp/x/f.txt", "f");
    fs::create_symlink(target, temp + "x/link");
    tw::ClearFolder(temp + "x");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp + "x/link")));
    EXPECT_FALSE(fs::exists(temp + "x/f.txt"));
    EXPECT_TRUE(fs::exists(target)) << "a link's target stays";

    fs::create_directories(env.root() + "/elsewhere");
    env.writeFile("elsewhere/f.txt", "f");
    fs::create_directory_symlink(env.root() + "/elsewhere", temp + "via");
    tw::ClearFolder(temp + "via");
    EXPECT_TRUE(fs::exists(env.root() + "/elsewhere/f.txt"));
#endif
}

}  // namespace
