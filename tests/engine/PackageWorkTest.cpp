// The package work as a program without a window drives it: prepared,
// checked, refused with the messages to show, and a download accepted or
// refused by its signature.
#include "tests/support/PackageMaker.h"
#include "engine/package/PackageCopy.h"
#include "engine/package/PackageWork.h"
#include "common/PathText.h"
#include "platform/Platform.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace tw = tidewell;
using kavo::test::readFile;

const std::string kFirmware = "firmware image \x01\x02\x03 of the AP";

// A path as the system writes it (backslashes on Windows).
std::string native(std::string path)
{
    std::replace(path.begin(), path.end(), '/', kavo::platform::kSeparator);
    return path;
}

std::vector<std::string> texts(const std::vector<tw::PackageMessage>& messages)
{
    std::vector<std::string> out;
    for (const tw::PackageMessage& m : messages)
        out.push_back(m.text.toStdString());
    return out;
}

TEST(PackageWork, APackageIsPreparedCheckedOrRefusedWithItsMessages)
{
    struct Case {
        const char* what;
        std::string firmware;  // the bytes the package carries for its list line
        bool passes;
    } cases[] = {
        {"the list's CRC-32 matches", kFirmware, true},
        {"the firmware file is not the one the list names", "other bytes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavo::test::IsolatedEnv env;
        const std::string temp = native(env.tempFolder());
        const std::string pkg = native(env.root() + "/a1400.zip");
        const std::string list = pkgtest::listLine("a1400\\fw.bin", kFirmware);
        pkgtest::writeZip(pkg, {pkgtest::file("APfirmware.txt", list), pkgtest::file("fw.bin", c.firmware),
                                pkgtest::file("SETUP.EXE", "MZ")});

        const tw::PreparedPackage prepared = tw::PreparePackage(pkg, std::nullopt);
        ASSERT_TRUE(prepared.ready) << texts(prepared.messages).front();
        EXPECT_EQ(prepared.folder, temp + "a1400");
        EXPECT_FALSE(prepared.signatureCounted);
        EXPECT_EQ(prepared.setupProgram, native(temp + "a1400/SETUP.EXE")) << "found without regard to case";
        EXPECT_EQ(std::distance(fs::directory_iterator(kavo::pathFromUtf8(temp)), fs::directory_iterator()), 1)
            << "the private copy is gone; only the extraction folder is left";

        const tw::CheckedPackage checked = tw::CheckPreparedPackage(prepared, pkg);
        EXPECT_EQ(checked.passed, c.passes);
        if (c.passes) {
            EXPECT_EQ(checked.list, list);
            EXPECT_TRUE(checked.messages.empty());
        } else {
            EXPECT_EQ(texts(checked.messages),
                      (std::vector<std::string>{"Error in file " + native(temp + "a1400/fw.bin"),
                                                "Error in file " + pkg}));
            EXPECT_EQ(checked.messages.back().caption, "Cannot Continue");
        }
        tw::RemoveExtractionFolder(prepared.folder);
        EXPECT_FALSE(fs::exists(kavo::pathFromUtf8(prepared.folder)));
    }
}

TEST(PackageWork, RefusalsLeaveNothingAndSayWhy)
{
    kavo::test::IsolatedEnv env;
    const std::string temp = native(env.tempFolder());
    const std::string broken = native(env.root() + "/a1400.zip");
    env.writeFile("a1400.zip", "no zip at all");
    tw::PreparedPackage prepared = tw::PreparePackage(broken, std::nullopt);
    EXPECT_FALSE(prepared.ready);
    EXPECT_EQ(texts(prepared.messages), std::vector<std::string>{"Error in Extract; Fatal DLL Exception in Main"});
    EXPECT_TRUE(fs::is_empty(kavo::pathFromUtf8(temp))) << "neither the copy nor the extraction folder is left";

    // A name without a folder of its own below the temporary folder.
    pkgtest::writeZip(env.root() + "/a1400", {pkgtest::file("APfirmware.txt", "")});
    prepared = tw::PreparePackage(native(env.root() + "/a1400"), std::nullopt);
    EXPECT_EQ(texts(prepared.messages), std::vector<std::string>{"Error in file " + native(env.root() + "/a1400")});
    EXPECT_TRUE(fs::is_empty(kavo::pathFromUtf8(temp)));

    // A signature that is no signature of a trusted key counts for nothing;
    // without trusted keys nothing requires one.
    pkgtest::writeZip(broken, {pkgtest::file("APfirmware.txt", "")});
    prepared = tw::PreparePackage(broken, std::string("untrusted comment: none\n"));
    ASSERT_TRUE(prepared.ready);
    EXPECT_FALSE(prepared.signatureCounted);
    EXPECT_FALSE(prepared.setupProgram);
    // An empty list: no message of its own, the package's error only.
    EXPECT_EQ(texts(tw::CheckPreparedPackage(prepared, broken).messages),
              std::vector<std::string>{"Error in file " + broken});
}

TEST(PackageWork, ADownloadTakesItsNameOrGoesAndASavedCopyCarriesItsSignature)
{
    kavo::test::IsolatedEnv env;
    const std::string temp = native(env.tempFolder());
    const std::string target = temp + "a1400.zip";
    env.writeFile("tmp/a1400.zip", "an older download");
    const std::string pending = tw::MakePrivateFile(temp);
    ASSERT_FALSE(pending.empty());
    std::ofstream(kavo::pathFromUtf8(pending), std::ios::binary) << "the package";
    const tw::AcceptedDownload accepted = tw::AcceptDownload(pending, target, std::nullopt);
    EXPECT_TRUE(accepted.accepted);
    EXPECT_FALSE(accepted.message);
    EXPECT_EQ(readFile(target), "the package");
    EXPECT_FALSE(fs::exists(kavo::pathFromUtf8(pending)));

    // Saved with the signature fetched with it; saved again without one, the
    // earlier signature beside it goes.
    const std::string saved = native(env.root() + "/saved.zip");
    ASSERT_TRUE(tw::SaveDownloadedCopy(target, saved, std::string("the signature")));
    EXPECT_EQ(readFile(saved), "the package");
    EXPECT_EQ(readFile(saved + ".minisig"), "the signature");
    ASSERT_TRUE(tw::SaveDownloadedCopy(target, saved, std::nullopt));
    EXPECT_FALSE(fs::exists(kavo::pathFromUtf8(saved + ".minisig")));
    // Onto the download itself: it stays whole.
    ASSERT_TRUE(tw::SaveDownloadedCopy(target, target, std::nullopt));
    EXPECT_EQ(readFile(target), "the package");
}

// The digests taken while a download arrived decide a pre-hashed
// signature: the file is not read for them. A signature over the whole file
// is checked on the file's bytes. A refused download's record gets the
// digests' SHA-256, or (a download takes none) the file's before it goes.
TEST(PackageWork, ADownloadsDigestsDecideItsPreHashedSignature)
{
#ifdef _WIN32
    GTEST_SKIP() << "trusts a key through the POSIX machine folder";
#else
    kavo::test::IsolatedEnv env;
    const pkgtest::Signer vendor;
    env.writeFile("machine/keys/vendor.pub", vendor.publicKeyFile());
    const std::string temp = env.tempFolder();
    const std::string target = temp + "a1400.zip";
    const std::string comment = pkgtest::Signer::comment("a1400.zip");
    const auto sha256Of = [](const std::string& bytes) {
        return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
    };
    struct Case {
        const char* what;
        std::string file;    // what the private file holds
        std::string hashed;  // the bytes the digests were taken of
        bool withSha256;     // the digests hold a SHA-256 (a download's do not)
        bool prehashed;      // the signature's form, over "the package"
        bool accepted;
        std::string sha256;  // what the record would get
    } cases[] = {
        {"digests of the signed bytes, the file changed since", "changed", "the package", false, true, true, ""},
        {"digests of other bytes, the file as signed", "the package", "other bytes", false, true, false,
         sha256Of("the package")},
        {"the same with a SHA-256 in the digests", "the package", "other bytes", true, true, false,
         sha256Of("other bytes")},
        {"whole-file form: the file decides", "the package", "other bytes", false, false, true, ""},
        {"whole-file form: a changed file is refused", "changed", "the package", false, false, false,
         sha256Of("changed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pending = tw::MakePrivateFile(temp);
        ASSERT_FALSE(pending.empty());
        std::ofstream(kavo::pathFromUtf8(pending), std::ios::binary) << c.file;
        tw::ContentHash hash(c.withSha256);
        hash.add(c.hashed.data(), qint64(c.hashed.size()));
        const tw::ContentDigests digests = hash.finish();
        const tw::AcceptedDownload accepted =
            tw::AcceptDownload(pending, target, vendor.sign("the package", comment, c.prehashed), &digests);
        EXPECT_EQ(accepted.accepted, c.accepted);
        EXPECT_EQ(accepted.signatureRefused, !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(accepted.sha256, c.sha256);
        }
        EXPECT_FALSE(fs::exists(kavo::pathFromUtf8(pending)));
        EXPECT_EQ(fs::exists(kavo::pathFromUtf8(target)), c.accepted);
        fs::remove(kavo::pathFromUtf8(target));
    }

    // Without digests the file is hashed once, for the check and the record.
    const std::string pending = tw::MakePrivateFile(temp);
    std::ofstream(kavo::pathFromUtf8(pending), std::ios::binary) << "the package";
    const tw::AcceptedDownload accepted = tw::AcceptDownload(pending, target, vendor.sign("the package", comment));
    EXPECT_TRUE(accepted.accepted);
    EXPECT_EQ(accepted.sha256, tw::FileSha256(target).value_or("?"));
#endif
}

}  // namespace
