// The private copy of a package and the private files of downloads: made
// exclusively under names of their own, readable by the user only, hashed
// as they are copied, and nothing left when a copy cannot be made.
#include "engine/package/PackageCopy.h"
#include "common/PathText.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kavo::pathFromUtf8;
using kavo::test::readFile;

// Lists the names directly inside `folder`, so a test can see whether anything was left behind
// there; `folder` must exist, since the directory iterator throws for a missing one.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pathFromUtf8(folder)))
        names.push_back(kavo::utf8FromPath(e.path().filename()));
    return names;
}

// Twenty calls must each give a new empty file directly in the folder, named with the ".tidewell-"
// prefix and mode 0600; a missing folder or an empty folder name gives "" instead of a path.
TEST(PackageCopy, PrivateFilesAreNewEveryTimeAndTheUsersAlone)
{
    kavo::test::IsolatedEnv env;
    const std::string folder = env.root() + "/private/";
    fs::create_directories(pathFromUtf8(folder));
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        const std::string path = tidewell::MakePrivateFile(folder);
        ASSERT_FALSE(path.empty());
        // With the trailing slash, the folder's parent_path is the folder itself ("…/private"),
        // which is the parent of a file made directly in it.
        EXPECT_EQ(pathFromUtf8(path).parent_path(), pathFromUtf8(folder).parent_path());
        EXPECT_TRUE(kavo::utf8FromPath(pathFromUtf8(path).filename()).starts_with(".tidewell-")) << path;
        EXPECT_EQ(fs::file_size(pathFromUtf8(path)), 0u);
#ifndef _WIN32
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The 07777 mask keeps the setuid, setgid and sticky bits as well as the permissions, so
        // any extra bit fails the check, not only extra read or write rights.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
#endif
        made.insert(path);
    }
    // A set drops duplicates, so a size of 20 after 20 insertions shows no name was given out
    // twice.
    EXPECT_EQ(made.size(), 20u) << "every name is new";
    EXPECT_EQ(tidewell::MakePrivateFile(env.root() + "/missing/"), "");
    EXPECT_EQ(tidewell::MakePrivateFile(""), "");
}

TEST(PackageCopy, TheCopyHoldsTheBytesAndTheirHashOrNothingIsLeft)
{
    kavo::test::IsolatedEnv env;
    const std::string folder = env.root() + "/private/";
    fs::create_directories(pathFromUtf8(folder));
    std::string bytes;
    // The i / 251 term shifts the byte pattern every 251 bytes, so the 200000 bytes do not repeat
    // with a period of 256, and a block copied twice or out of place changes the bytes.
    for (int i = 0; i < 200000; ++i)
        bytes.push_back(static_cast<char>(i * 7 + i / 251));
    const std::string package = env.writeFile("pkgs/a1400.zip", bytes);

    const auto copy = tidewell::CopyPackage(package, folder);
    ASSERT_TRUE(copy);
    EXPECT_EQ(readFile(copy->path), bytes);
    tidewell::signature::Digest expected{};
    // The expected digest is an unkeyed BLAKE2b whose length is the Digest's size, taken over the
    // same bytes the copy read.
    ASSERT_GE(sodium_init(), 0);
    crypto_generichash(expected.data(), expected.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    EXPECT_EQ(copy->digest, expected);
    {
        // The file is removed when this guard leaves scope at the closing brace, which the check
        // after the block shows.
        const tidewell::RemoveWhenDone remove(copy->path);
    }
    EXPECT_FALSE(fs::exists(pathFromUtf8(copy->path))) << "removed when done";

    // No package, a folder in its place, no folder to copy into: no copy,
    // and nothing left behind.
    fs::create_directories(pathFromUtf8(env.root() + "/pkgs/a1401.zip"));
    // Each failing case must leave the private folder empty, so a copy that fails partway must not
    // leave its private file behind.
    for (const auto& [source, into] : std::vector<std::pair<std::string, std::string>>{
             {env.root() + "/pkgs/missing.zip", folder},
             {env.root() + "/pkgs/a1401.zip", folder},
             {package, env.root() + "/no-such-folder/"}}) {
        SCOPED_TRACE(source + " into " + into);
        EXPECT_FALSE(tidewell::CopyPackage(source, into));
        EXPECT_TRUE(entries(folder).empty());
    }
}

}  // namespace
