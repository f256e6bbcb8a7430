/*
 * Tests the CRC-32 helpers and the firmware-list check built on them. ReadableFileCRC32 gives a
 * file's finished CRC-32, or nullopt for anything it cannot read as a file. UpdateCRC32 only
 * advances the register, and the caller applies the 0xFFFFFFFF start and the final complement.
 * Both are compared against zlib. CheckFirmwareList reads APfirmware.txt in a package folder,
 * takes a name and a stated signed CRC from its first and last lines, and checks those files below
 * the temporary folder. It returns whether they passed, the list text read, and at most one
 * message.
 */
#include "engine/package/Crc.h"
#include "engine/package/PackageWork.h"
#include "common/PathText.h"
#include "platform/Platform.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <zlib.h>

namespace {

TEST(Crc, CheckValueAndEmptyAndUnreadableFiles)
{
    kavo::test::IsolatedEnv env;
    const std::optional<std::uint32_t> crc = ReadableFileCRC32(env.writeFile("digits", "123456789"));
    ASSERT_TRUE(crc);
    // 0xCBF43926 is the standard CRC-32 check value of "123456789". The list states it signed:
    // 3421780262 − 2^32 = −873187034.
    EXPECT_EQ(*crc, 0xCBF43926u);
    EXPECT_EQ(static_cast<std::int32_t>(*crc), -873187034);

    // An empty file is still a readable file; the start value complemented with no bytes gives 0.
    EXPECT_EQ(ReadableFileCRC32(env.writeFile("empty", "")), 0u);
    // A missing file is never taken as empty, nor is a folder.
    EXPECT_EQ(ReadableFileCRC32(env.root() + "/missing"), std::nullopt);
    EXPECT_EQ(ReadableFileCRC32(env.root()), std::nullopt) << "a folder";
}

TEST(Crc, UpdateAppliesNoInitialValueOrComplement)
{
    // No bytes leave the register as it was, showing no initial value is forced.
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, "", 0), 0xFFFFFFFFu);
    EXPECT_EQ(UpdateCRC32(0, "\0", 1), 0u);
    // Chained blocks give the same as one block.
    const char* text = "123456789";
    std::uint32_t part = UpdateCRC32(0xFFFFFFFFu, text, 4);
    // Four bytes, then the other five, then the caller's complement give the check value, so the
    // finishing step belongs to the caller.
    EXPECT_EQ(~UpdateCRC32(part, text + 4, 5), 0xCBF43926u);
}

TEST(Crc, AgreesWithZlibOnRandomData)
{
    kavo::test::IsolatedEnv env;
    // The seed is the size, so each size's data is the same on every run; sizes range from one
    // byte to about a million.
    for (std::size_t size : {1u, 2u, 3u, 255u, 256u, 4095u, 65537u, 188416u, 1000003u}) {
        const std::string data = kavo::test::randomBytes(size, static_cast<unsigned>(size));
        // zlib's crc32 applies the start value and complement itself when started from 0, so only
        // the raw update needs them added here.
        uLong expected = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size));
        EXPECT_EQ(~UpdateCRC32(0xFFFFFFFFu, data.data(), size), expected) << size;
        EXPECT_EQ(ReadableFileCRC32(env.writeFile("r" + std::to_string(size), data)), expected) << size;
    }
}

}  // namespace

// ---- CheckFirmwareList ----

namespace {

namespace fs = std::filesystem;
namespace tw = tidewell;

struct ListCase {
    const char* what;
    std::string list;  // APfirmware.txt in the folder; "<none>": no list
    std::vector<std::pair<std::string, std::string>> files;  // below the temporary folder
    bool passes;
    std::vector<std::string> messages;  // at most one text; "LIST" and "TMP/" stand for the paths
};

TEST(CheckFirmwareList, FirstLineAndTheUploadersLineAreChecked)
{
    const std::string digits = "123456789";  // CRC-32 0xCBF43926, stated -873187034
    // Parsing rules shown by these rows: the name ends one character before the first "$",
    // dropping the expected blank, and the value follows the last "$". Both the first and the last
    // line must name a matching file inside the package's folder, found without regard to case. A
    // stated value that does not fit the signed range does not pass.
    const ListCase cases[] = {
        {"the usual line", "pkg\\fw.bin $-873187034\r\n", {{"pkg/fw.bin", digits}}, true, {}},
        {"blanks before the value, text after it", "pkg\\fw.bin $  -873187034 xyz\r\n", {{"pkg/fw.bin", digits}},
         true, {}},
        {"two markers: name before the first, value after the last", "pkg\\fw.bin $1$-873187034\n",
         {{"pkg/fw.bin", digits}}, true, {}},
        {"the unsigned value is read as the upper bound", "pkg\\fw.bin $3421780262\n", {{"pkg/fw.bin", digits}},
         false, {"Error in file TMP/pkg/fw.bin"}},
        {"no separator: the name loses its last character", "pkg\\fw.bin$-873187034\n",
         {{"pkg/fw.bi", digits}}, true, {}},
        {"an empty file has the CRC-32 0", "pkg\\fw.bin $0\n", {{"pkg/fw.bin", ""}}, true, {}},
        {"no list", "<none>", {}, false, {"Error: cannot open firmware file firmware.txt"}},
        {"an empty list: no message", "", {}, false, {}},
        {"no marker", "pkg\\fw.bin -873187034\n", {{"pkg/fw.bin", digits}}, false, {"Error in file LIST"}},
        {"a missing file is never verified, even for 0", "pkg\\fw.bin $0\n", {}, false,
         {"Error in file TMP/pkg/fw.bin"}},
        {"a folder is no firmware file", "pkg\\sub $0\n", {{"pkg/sub/x", "x"}}, false, {"Error in file TMP/pkg/sub"}},
        {"a name of zero characters", "x$0\n", {}, false, {"Error in file LIST"}},
        {"a line beginning with the marker", "$0\n", {}, false, {"Error in file LIST"}},
        {"a NUL in the name", std::string("..\0x $0\n", 8), {}, false, {"Error in file LIST"}},
        {"a name leaving the temporary folder", "..\\fw.bin $0\n", {}, false, {"Error in file LIST"}},
        // Names stay inside the package's own folder and are found there
        // without regard to case, as where the package was made.
        {"a name beside the package's folder", "other\\fw.bin $-873187034\n", {{"other/fw.bin", digits}}, false,
         {"Error in file LIST"}},
        {"the package's folder itself", "pkg $0\n", {}, false, {"Error in file LIST"}},
        {"a name in another case", "PKG\\Sub\\FW.BIN $-873187034\n", {{"pkg/sub/fw.bin", digits}}, true, {}},
#ifndef _WIN32  // Windows' file system holds only one of the two: nothing is ambiguous there
        {"two files that differ only in case", "pkg\\fw.bin $-873187034\n",
         {{"pkg/fw.bin", digits}, {"pkg/FW.bin", digits}}, false, {"Error in file TMP/pkg/fw.bin"}},
#endif
        // The uploader sends the file of the last line.
        {"a second line naming a good file", "pkg\\fw.bin $-873187034\r\npkg\\other.bin $-873187034\r\n",
         {{"pkg/fw.bin", digits}, {"pkg/other.bin", digits}}, true, {}},
        {"a second line naming a file that does not match",
         "pkg\\fw.bin $-873187034\r\npkg\\other.bin $-873187034\r\n",
         {{"pkg/fw.bin", digits}, {"pkg/other.bin", "evil"}}, false, {"Error in file TMP/pkg/other.bin"}},
        {"a second line without a marker gives the uploader its own name",
         "pkg\\fw.bin $-873187034\r\npkg\\other.bin\r\n", {{"pkg/fw.bin", digits}, {"pkg/other.bin", digits}},
         false, {"Error in file TMP/pkg/other.bin"}},
        {"a blank last line leaves the uploader no file", "pkg\\fw.bin $-873187034\r\n\r\n",
         {{"pkg/fw.bin", digits}}, false, {"Error in file LIST"}},
        {"a last line the uploader's shorter buffer refuses",
         "pkg\\fw.bin $-873187034\r\npkg\\" + std::string(120, 'n') + " $0\r\n", {{"pkg/fw.bin", digits}}, false,
         {"Error in file LIST"}},
    };
    // Paths as the system writes them (backslashes on Windows), as the
    // installation passes them and the messages show them.
    const auto native = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', kavo::platform::kSeparator);
        return path;
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        kavo::test::IsolatedEnv env;
        // Names are appended to the temporary folder directly, as in temp + "pkg", so it ends with
        // a separator.
        const std::string temp = native(env.tempFolder());
        const std::string folder = temp + "pkg";
        // Every case gets the package's folder, even cases with no files, so only the list and
        // files differ between rows.
        std::filesystem::create_directories(kavo::pathFromUtf8(folder));
        if (c.list != "<none>")
            env.writeFile("tmp/pkg/APfirmware.txt", c.list);
        for (const auto& [name, bytes] : c.files)
            env.writeFile("tmp/" + name, bytes);
        const tw::ListCheck check = tw::CheckFirmwareList(folder);
        EXPECT_EQ(check.passed, c.passes);
        // The list passed on is the one read, byte for byte.
        EXPECT_EQ(check.list, c.passes ? c.list : std::string());
        std::vector<std::string> texts;
        // The caption follows the text. "Error: cannot open firmware file firmware.txt" gets
        // "Error", while "Error in file …", which has no colon, gets "Cannot Continue".
        if (check.message) {
            texts.push_back(check.message->text.toStdString());
            EXPECT_EQ(check.message->caption.toStdString(),
                      check.message->text.startsWith("Error:") ? "Error" : "Cannot Continue");
        }
        std::vector<std::string> expected;
        // Placeholders are expanded to real paths. LIST becomes the package folder plus
        // APfirmware.txt. Everything from TMP/ on is rewritten with native separators, so on
        // Windows "TMP/pkg/fw.bin" becomes temp followed by pkg\fw.bin.
        for (std::string m : c.messages) {
            if (auto at = m.find("LIST"); at != std::string::npos)
                m.replace(at, 4, folder + kavo::platform::kSeparator + "APfirmware.txt");
            if (auto at = m.find("TMP/"); at != std::string::npos)
                m.replace(at, std::string::npos, native(temp + m.substr(at + 4)));
            expected.push_back(m);
        }
        EXPECT_EQ(texts, expected);
    }
}

TEST(CheckFirmwareList, AReadOnlyFirmwareFileIsNoLongerReadOnlyAfterTheCheck)
{
    kavo::test::IsolatedEnv env;
    const std::string fw = env.writeFile("tmp/pkg/fw.bin", "123456789");
    // The stated value 5 does not match the file, so the check fails. The file must still be
    // writable afterwards, which shows the attribute is cleared even when the check fails.
    env.writeFile("tmp/pkg/APfirmware.txt", "pkg\\fw.bin $5\r\n");
    // On Windows: the read-only attribute.
    fs::permissions(kavo::pathFromUtf8(fw), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(tw::CheckFirmwareList(env.tempFolder() + "pkg").passed);
    // After the check, the owner's write permission must be set again.
    EXPECT_NE(fs::status(kavo::pathFromUtf8(fw)).permissions() & fs::perms::owner_write, fs::perms::none);
}

}  // namespace
