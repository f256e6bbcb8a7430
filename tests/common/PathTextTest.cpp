// Paths in UTF-8 through every service that takes one, in folders named as
// users name them: on Windows whatever the code page (which may hold none
// of these letters), on POSIX as the bytes they are.
#include "common/Containment.h"
#include "common/FirmwareList.h"
#include "common/PathText.h"
#include "platform/Platform.h"
#include "common/Registry.h"
#include "tests/support/TestEnv.h"
#include "common/WholeFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include "common/Win32.h"
#endif

using namespace kavo;
namespace fs = std::filesystem;

namespace {

// Zoë, Šimon, Иван, 张伟, and a name with a space and an apostrophe.
const char* const kNames[] = {"Zo\xc3\xab", "\xc5\xa0imon", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "\xe5\xbc\xa0\xe4\xbc\x9f",
                              "Mary O'Neil"};

std::string native(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = platform::kSeparator;
    return path;
}

class NamedFolder : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        folder = native(env.root() + "/" + GetParam() + "/");
        ASSERT_TRUE(fs::create_directories(pathFromUtf8(folder)));
    }
    test::IsolatedEnv env;
    std::string folder;  // ends with a separator
};

TEST_P(NamedFolder, PathsRoundTripAndCountCharacters)
{
    const std::string name = GetParam();
    const fs::path path = pathFromUtf8(name);
    EXPECT_EQ(utf8FromPath(path), name);
#ifdef _WIN32
    EXPECT_EQ(path.wstring(), wideFromUtf8(name));
    EXPECT_EQ(utf8FromWide(wideFromUtf8(name)), name);
#endif
}

TEST_P(NamedFolder, FilesAreWrittenFoundReadAndCopied)
{
    const std::string file = folder + "fw.bin";
    {
        std::FILE* f = openFile(file, "wb");
        ASSERT_TRUE(f);
        EXPECT_EQ(std::fwrite("firmware", 1, 8, f), 8u);
        std::fclose(f);
    }
    // The file is where the name says, under that name.
    EXPECT_TRUE(fs::is_regular_file(pathFromUtf8(env.root()) / pathFromUtf8(GetParam()) / "fw.bin"));
    std::vector<unsigned char> data;
    ASSERT_EQ(readWholeFile(file, data), WholeFile::Read);
    EXPECT_EQ(std::string(data.begin(), data.end()), "firmware");

    const contain::Located found = contain::findNameWithoutCase(folder, "FW.BIN");
    ASSERT_EQ(found.status, contain::Lookup::Found);
    EXPECT_EQ(found.path, file);
    EXPECT_TRUE(contain::directlyBelow(folder + "sub", folder));
    EXPECT_EQ(utf8FromPath(contain::resolved(folder + "fw.bin").filename()), "fw.bin");

    std::string at;
#ifdef _WIN32
    EXPECT_EQ(platform::searchPath(folder, "fw.bin", &at), pathLength(file));  // in characters
#else
    EXPECT_EQ(platform::searchPath(folder, "fw.bin", &at), file.size());  // in bytes
#endif
    EXPECT_EQ(at, file);
    ASSERT_TRUE(platform::copyFile(file, folder + "copy.bin", true));
    EXPECT_EQ(test::readFile(folder + "copy.bin"), "firmware");
    EXPECT_FALSE(platform::copyFile(file, folder + "copy.bin", true)) << "refuses to overwrite";

    // The uploader's list names the firmware below the temporary folder.
    const fwlist::FirmwarePath fw = fwlist::uploaderFirmwarePath(folder, "fw.bin $0");
    ASSERT_EQ(fw.status, fwlist::PathStatus::Ok);
    EXPECT_EQ(fw.path, file);
}

TEST_P(NamedFolder, TheTemporaryFolderAndAStartedProgram)
{
    const std::string temp = folder + "tmp" + platform::kSeparator;
    ASSERT_TRUE(fs::create_directory(pathFromUtf8(temp)));
    ::setenv("TMPDIR", temp.c_str(), 1);
#ifdef _WIN32
    ::setenv("TMP", temp.c_str(), 1);
    ::setenv("TEMP", temp.c_str(), 1);
#endif
    EXPECT_EQ(platform::tempFolder(), temp);

    // kavo-reg without arguments ends with its usage error, 2.
    const std::string program = folder + "kavo-reg" + platform::kExeSuffix;
    test::placeProgram("kavo-reg", program);
    EXPECT_TRUE(platform::ownedAndProtected(program));
    auto child = platform::startProgram(program);
    ASSERT_TRUE(child);
    int code = -1;
    ASSERT_EQ(platform::waitForProgram(*child, 30000, &code), platform::WaitResult::Exited);
    EXPECT_EQ(code, 2);
}

#ifdef _WIN32
// The registry holds texts in UTF-16: what is stored in UTF-8 is what a
// wide reader (any other Windows program) sees, and comes back the same.
TEST_P(NamedFolder, RegistryTextsAreUnicode)
{
    auto key = RegistryKey::open(Hive::CurrentUser, "Software\\KAVO\\Tidewell", Access::All, true);
    ASSERT_TRUE(key);
    const std::string name = std::string("AppPath ") + GetParam();
    ASSERT_TRUE(key->writeString(name, folder));
    EXPECT_EQ(key->readString(name), folder);
    const std::vector<std::string> names = key->valueNames();
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());

    wchar_t data[512] = {};
    DWORD size = sizeof data;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\KAVO\\Tidewell", wideFromUtf8(name).c_str(), RRF_RT_REG_SZ,
                           nullptr, data, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(data), wideFromUtf8(folder));
    EXPECT_TRUE(key->deleteValue(name));
}
#endif

INSTANTIATE_TEST_SUITE_P(UserNames, NamedFolder, ::testing::ValuesIn(kNames));

TEST(PathText, BytesThatAreNotUtf8NameNoFileOnWindows)
{
    const std::string bad = "caf\xe9";  // Latin-1, not UTF-8
#ifdef _WIN32
    EXPECT_TRUE(pathFromUtf8(bad).empty());
    EXPECT_TRUE(wideFromUtf8(bad).empty());
    EXPECT_EQ(openFile(bad, "rb"), nullptr);
#else
    EXPECT_EQ(utf8FromPath(pathFromUtf8(bad)), bad) << "POSIX paths are bytes";
#endif
}

// Path buffers count characters as Windows does, however many bytes each
// takes in UTF-8.
TEST(PathText, LengthsAreCountedInCharacters)
{
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0}, {"C:\\Temp\\", 8}, {kNames[0], 3}, {kNames[1], 5}, {kNames[2], 4}, {kNames[3], 2},
        {"\xf0\x9f\x93\xa1", 2},  // beyond the first plane: two UTF-16 units
    };
    for (const auto& [text, length] : cases)
        EXPECT_EQ(pathLength(text), length) << text;

    // The uploader's 99-character buffer holds a Cyrillic folder of 60
    // letters and a name, though its UTF-8 takes more than 99 bytes.
    std::string folder;
    for (int i = 0; i < 60; ++i)
        folder += "\xd0\x98";
    folder += "/";
    EXPECT_EQ(fwlist::uploaderFirmwarePath(folder, "fw.bin $0").status, fwlist::PathStatus::Ok);
    EXPECT_EQ(fwlist::uploaderFirmwarePath(folder + std::string(40, 'x') + "/", "fw.bin $0").status,
              fwlist::PathStatus::TooLong);
}

}  // namespace
