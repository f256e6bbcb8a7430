// Signature files as minisign writes them, read and checked with the keys
// it makes; the folders of trusted keys.
#include "PackageMaker.h"
#include "PackageSignature.h"
#include "ProcessRunner.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace sig = tidewell::signature;
using kavo::test::readFile;
using kavo::test::runProgram;

// Keys and signatures made by the minisign program itself, in both of its
// forms; the file's own name in the trusted comment decides.
TEST(PackageSignature, MinisignsOwnFilesVerify)
{
    kavo::test::IsolatedEnv env;
    const std::string dir = env.root();
    const std::string pkg = env.writeFile("a1400.zip", "package bytes\n");
    auto made = runProgram("minisign", {"-G", "-W", "-p", dir + "/k.pub", "-s", dir + "/k.key"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(runProgram("minisign", {"-S", "-s", dir + "/k.key", "-m", pkg}).exitCode, 0);
    ASSERT_EQ(runProgram("minisign", {"-S", "-l", "-s", dir + "/k.key", "-m", pkg, "-x", dir + "/legacy.minisig"})
                  .exitCode,
              0);
    const auto key = sig::ParsePublicKey(readFile(dir + "/k.pub"));
    ASSERT_TRUE(key);
    const auto prehashed = sig::ParseSignature(readFile(pkg + ".minisig"));
    const auto legacy = sig::ParseSignature(readFile(dir + "/legacy.minisig"));
    ASSERT_TRUE(prehashed && legacy);
    EXPECT_TRUE(prehashed->prehashed);
    EXPECT_FALSE(legacy->prehashed);
    EXPECT_EQ(sig::CommentFileName(prehashed->trustedComment), "a1400.zip");

    EXPECT_EQ(sig::Verify(pkg, sig::SignatureBeside(pkg), {*key}), sig::Verdict::Counted);
    EXPECT_EQ(sig::Verify(pkg, readFile(dir + "/legacy.minisig"), {*key}), sig::Verdict::Counted);
    EXPECT_EQ(sig::Verify(pkg, sig::SignatureBeside(pkg), {}), sig::Verdict::None) << "no trusted key";
    // The same bytes under another name are another package.
    fs::copy_file(pkg, dir + "/a1500.zip");
    EXPECT_EQ(sig::Verify(dir + "/a1500.zip", readFile(pkg + ".minisig"), {*key}), sig::Verdict::Bad);
}

TEST(PackageSignature, MalformedFilesAreNone)
{
    const pkgtest::Signer signer;
    const std::string good = signer.sign("x", pkgtest::Signer::comment("a.zip"));
    const std::string cases[] = {
        "",
        "untrusted comment: x\n",
        good.substr(0, good.find("trusted comment:")),              // no trusted comment
        "untrusted comment: x\nRUQ=\ntrusted comment: y\nAAAA\n",   // short
        good + "one line more\n",
        std::string("untrusted comment: x\n") + good.substr(good.find('\n') + 1).replace(0, 2, "Rb"),  // bad algorithm
    };
    for (const std::string& c : cases)
        EXPECT_FALSE(sig::ParseSignature(c)) << c;
    EXPECT_FALSE(sig::ParsePublicKey("untrusted comment: k\nnot base64!\n"));
    EXPECT_FALSE(sig::ParsePublicKey(good));
    EXPECT_TRUE(sig::ParsePublicKey(signer.publicKeyFile()));
    // Fields of the trusted comment are separated by tabs.
    EXPECT_EQ(sig::CommentFileName("timestamp:1\tfile:a b.zip\thashed"), "a b.zip");
    EXPECT_EQ(sig::CommentFileName("file:"), "");
    EXPECT_FALSE(sig::CommentFileName("timestamp:1 file:a.zip"));
}

// Keys beside the programs (the executable's folder, never the current
// one) and in the machine-wide folder; a key file others may write to is
// not trusted.
TEST(PackageSignature, TrustedKeyFolders)
{
    kavo::test::IsolatedEnv env;
    const auto folders = sig::TrustedKeyFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], QCoreApplication::applicationDirPath().toStdString() + "/keys");
    EXPECT_EQ(folders[1], env.root() + "/etc-xdg/KAVO/keys");

    const pkgtest::Signer a, b;
    const std::string keys = env.root() + "/keys";
    env.writeFile("keys/a.pub", a.publicKeyFile());
    env.writeFile("keys/b.pub", b.publicKeyFile());
    env.writeFile("keys/c.txt", b.publicKeyFile());
    ::chmod((keys + "/b.pub").c_str(), 0666);
    const auto loaded = sig::LoadTrustedKeys({keys, env.root() + "/none"});
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].key, sig::ParsePublicKey(a.publicKeyFile())->key);
}

}  // namespace
