// Signature files as minisign writes them, read and checked with the keys
// it makes; the folders of trusted keys; the machine's policy.
#include "tests/support/PackageMaker.h"
#include "engine/package/PackageSignature.h"
#include "common/PathText.h"
#include "devtools/netlab/ProcessRunner.h"
#include "common/Registry.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#ifdef _WIN32
#include "common/Win32.h"
#include <sddl.h>
#endif
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace sig = tidewell::signature;
using kavo::test::readFile;
using kavo::test::runProgram;

// Keys and signatures made by the minisign program itself, in both of its
// forms; the file's own name in the trusted comment decides.
TEST(PackageSignature, MinisignsOwnFilesVerify)
{
#ifdef _WIN32
    GTEST_SKIP() << "runs the Linux minisign program, which a Windows program cannot start";
#endif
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
    fs::copy_file(kavo::pathFromUtf8(pkg), kavo::pathFromUtf8(dir + "/a1500.zip"));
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
#ifdef _WIN32
    // Only keys/ beside the programs: Windows has no machine folder of keys.
    ASSERT_EQ(folders.size(), 1u);
    GTEST_SKIP() << "the rest checks the POSIX machine folder's keys/ and the key files' mode bits";
#endif
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], QCoreApplication::applicationDirPath().toStdString() + "/keys");
    EXPECT_EQ(folders[1], env.machineFolder() + "/keys");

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

// ---- The machine's policy ----

constexpr const char* kPolicyKey = "Software\\KAVO\\Tidewell";

// A policy value in the machine hive: in the test's machine store on POSIX
// (one store for every view), in the registry view given on Windows.
void setPolicy(const kavo::test::IsolatedEnv& env, const kavo::RawValue& value,
               kavo::RegistryView view = kavo::RegistryView::Native)
{
#ifdef _WIN32
    (void)env;
    auto key = kavo::RegistryKey::open(kavo::Hive::LocalMachine, kPolicyKey, kavo::Access::All, true, view);
#else
    (void)view;
    auto key = kavo::RegistryKey::openStore(env.machineStore(), kPolicyKey, kavo::Access::All, true, false);
#endif
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeRaw(sig::kRequireSignature, value));
}

kavo::RawValue text(const std::string& s)
{
    kavo::RawValue v{kavo::RegSz, {s.begin(), s.end()}};
    v.data.push_back(0);
    return v;
}
kavo::RawValue dword(std::uint8_t n) { return {kavo::RegDword, {n, 0, 0, 0}}; }

// A trusted key installed for the test: in the machine folder on POSIX,
// beside the programs on Windows (the only folder there), removed after.
class InstalledKey {
public:
    explicit InstalledKey(const kavo::test::IsolatedEnv& env)
    {
#ifdef _WIN32
        (void)env;
        const std::string folder = QCoreApplication::applicationDirPath().toUtf8().toStdString() + "/keys";
        if (fs::create_directories(kavo::pathFromUtf8(folder)))
            m_madeFolder = folder;
        m_file = folder + "/kavo-test-" + std::to_string(QCoreApplication::applicationPid()) + ".pub";
        std::ofstream(kavo::pathFromUtf8(m_file), std::ios::binary) << pkgtest::Signer().publicKeyFile();
#else
        m_file = env.writeFile("machine/keys/vendor.pub", pkgtest::Signer().publicKeyFile());
#endif
    }
    ~InstalledKey()
    {
        std::error_code ec;
        fs::remove(kavo::pathFromUtf8(m_file), ec);
        if (!m_madeFolder.empty())
            fs::remove(kavo::pathFromUtf8(m_madeFolder), ec);
    }
    InstalledKey(const InstalledKey&) = delete;
    InstalledKey& operator=(const InstalledKey&) = delete;

private:
    std::string m_file, m_madeFolder;
};

#ifdef __linux__
// Root in this thread without its right to pass over file modes, so that a
// file mode 000 cannot be read; nothing changes for another user.
class WithoutModeOverride {
public:
    WithoutModeOverride()
    {
        if (::geteuid() != 0)
            return;
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct less[2] = {m_saved[0], m_saved[1]};
        less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, less) == 0;
    }
    ~WithoutModeOverride()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool ok() const { return m_dropped || ::geteuid() != 0; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};
#endif

// Absent, "0" and a DWORD 0 leave it to the keys; any other value requires
// signed packages, as does a store that exists but cannot be read.
TEST(SignaturePolicy, TheValueAndTheInstalledKeysDecide)
{
    struct Case {
        const char* what;
        std::optional<kavo::RawValue> value;  // nullopt: absent
        bool withoutKey, withKey;             // required?
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, true},
        {"\"1\"", text("1"), true, true},
        {"\"0\"", text("0"), false, false},
        {"\"yes\"", text("yes"), true, true},
        {"an empty text", text(""), true, true},
        {"\"0\" padded with zero bytes", kavo::RawValue{kavo::RegSz, {'0', 0, 0, 0}}, false, false},
        {"DWORD 0", dword(0), false, false},
        {"DWORD 1", dword(1), true, true},
        {"binary 00", kavo::RawValue{kavo::RegBinary, {0}}, true, true},
    };
    for (const Case& c : cases) {
        for (const bool withKey : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (withKey ? ", a key installed" : ", no key"));
            kavo::test::IsolatedEnv env;
            std::optional<InstalledKey> key;
            if (withKey)
                key.emplace(env);
            if (c.value)
                setPolicy(env, *c.value);
            EXPECT_EQ(sig::SignatureRequired(), withKey ? c.withKey : c.withoutKey);
        }
    }
}

#ifndef _WIN32
// The machine's store that exists but cannot be read (not a database, or a
// mode that keeps this user out) may hold the policy: it counts as "1".
TEST(SignaturePolicy, AStoreThatCannotBeReadRequiresSignatures)
{
    for (const bool notADatabase : {true, false}) {
        SCOPED_TRACE(notADatabase ? "not a database" : "mode 000");
        kavo::test::IsolatedEnv env;
        if (notADatabase) {
            env.writeFile("machine/registry.db", std::string(4096, 'x'));
        } else {
            setPolicy(env, text("0"));
            ASSERT_EQ(::chmod(env.machineStore().c_str(), 0), 0);
        }
        WithoutModeOverride unprivileged;
        ASSERT_TRUE(unprivileged.ok());
        EXPECT_TRUE(sig::SignatureRequired());
    }
    // A store made but never written holds nothing.
    kavo::test::IsolatedEnv env;
    env.writeFile("machine/registry.db", "");
    EXPECT_FALSE(sig::SignatureRequired());
}

// With no policy value, what counts is that an administrator installed a
// key: a key file the wizard does not trust (others may write it, or it is
// no key) or a folder of keys this user cannot list still requires
// signatures (and no package passes until it is put right); other files do not.
TEST(SignaturePolicy, AnyKeyFileOrAFolderOfKeysThatCannotBeListedCounts)
{
    {
        kavo::test::IsolatedEnv env;
        env.writeFile("machine/keys/README.txt", "keys go here\n");
        EXPECT_FALSE(sig::SignatureRequired());
        const std::string pub = env.writeFile("machine/keys/vendor.pub", pkgtest::Signer().publicKeyFile());
        ASSERT_EQ(::chmod(pub.c_str(), 0666), 0);
        EXPECT_TRUE(sig::LoadTrustedKeys(sig::TrustedKeyFolders()).empty()) << "not trusted";
        EXPECT_TRUE(sig::SignatureRequired());
    }
    kavo::test::IsolatedEnv env;
    env.writeFile("machine/keys/vendor.pub", pkgtest::Signer().publicKeyFile());
    ASSERT_EQ(::chmod((env.machineFolder() + "/keys").c_str(), 0), 0);
    WithoutModeOverride unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    EXPECT_TRUE(sig::SignatureRequired());
}

// The machine folder is fixed: XDG_CONFIG_DIRS (a desktop session's, none
// under sudo, or one a user points at a policy "0" of their own) never
// moves the policy or the keys.
TEST(SignaturePolicy, XdgConfigDirsNeverMovesThePolicyOrTheKeys)
{
    kavo::test::IsolatedEnv env;
    const std::string other = env.root() + "/xdg-other";
    {
        auto own = kavo::RegistryKey::openStore(other + "/KAVO/registry.db", kPolicyKey, kavo::Access::All, true, false);
        ASSERT_TRUE(own);
        own->writeString(sig::kRequireSignature, "0");
    }
    const char* old = std::getenv("XDG_CONFIG_DIRS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    for (const std::optional<std::string>& dirs : {std::optional<std::string>(), std::optional<std::string>(
                                                        "/etc/xdg/xdg-ubuntu:/etc/xdg"),
                                                    std::optional<std::string>(other + ":/etc/xdg")}) {
        SCOPED_TRACE(dirs.value_or("unset"));
        if (dirs)
            ::setenv("XDG_CONFIG_DIRS", dirs->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_DIRS");
        EXPECT_EQ(kavo::registryStoreFile(kavo::Hive::LocalMachine), env.machineStore());
        EXPECT_EQ(sig::TrustedKeyFolders().back(), env.machineFolder() + "/keys");
        setPolicy(env, text("1"));
        EXPECT_TRUE(sig::SignatureRequired()) << "the machine's \"1\"";
        {
            auto policy = kavo::RegistryKey::openStore(env.machineStore(), kPolicyKey, kavo::Access::All, false, false);
            ASSERT_TRUE(policy);
            ASSERT_TRUE(policy->deleteValue(sig::kRequireSignature));
        }
        const InstalledKey key(env);
        EXPECT_TRUE(sig::SignatureRequired()) << "the machine's key, no policy";
    }
    if (saved)
        ::setenv("XDG_CONFIG_DIRS", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_DIRS");
}
#endif

#ifdef _WIN32
// Both views of the machine hive: a 32-bit deployment agent writes to the
// one 32-bit programs see. Either requiring it requires it; "0" in one
// view with nothing in the other lifts it.
TEST(SignaturePolicy, BothRegistryViewsAreRead)
{
    using kavo::RegistryView;
    struct Case {
        const char* what;
        std::optional<kavo::RawValue> wow64, wow32;
        bool withoutKey, withKey;
    };
    const Case cases[] = {
        {"\"1\" in the 32-bit view only", std::nullopt, text("1"), true, true},
        {"DWORD 1 in the 32-bit view, \"0\" in the 64-bit one", text("0"), dword(1), true, true},
        {"\"1\" in the 64-bit view, DWORD 0 in the 32-bit one", text("1"), dword(0), true, true},
        {"\"0\" in the 32-bit view only", std::nullopt, text("0"), false, false},
        {"DWORD 0 in both", dword(0), dword(0), false, false},
        {"\"0\" in the 64-bit view only", text("0"), std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        for (const bool withKey : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (withKey ? ", a key installed" : ", no key"));
            kavo::test::IsolatedEnv env;
            std::optional<InstalledKey> key;
            if (withKey)
                key.emplace(env);
            if (c.wow64)
                setPolicy(env, *c.wow64, RegistryView::Wow64);
            if (c.wow32)
                setPolicy(env, *c.wow32, RegistryView::Wow32);
            EXPECT_EQ(sig::SignatureRequired(), withKey ? c.withKey : c.withoutKey);
        }
    }

    // A policy key this user may not read (its access list lets no one),
    // in either view, may hold the policy: it counts as "1".
    for (const RegistryView view : {RegistryView::Wow64, RegistryView::Wow32}) {
        SCOPED_TRACE(view == RegistryView::Wow32 ? "32-bit view" : "64-bit view");
        kavo::test::IsolatedEnv env;
        setPolicy(env, text("0"), view);
        HKEY held = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPolicyKey, 0,
                                KEY_ALL_ACCESS | (view == RegistryView::Wow32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY),
                                &held),
                  ERROR_SUCCESS);
        auto setAccess = [&](const char* sddl) {
            PSECURITY_DESCRIPTOR sd = nullptr;
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr));
            EXPECT_EQ(RegSetKeySecurity(held, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
            LocalFree(sd);
        };
        setAccess("D:P");  // no one may do anything
        EXPECT_TRUE(sig::SignatureRequired());
        setAccess("D:(A;;KA;;;WD)");
        RegCloseKey(held);
        EXPECT_FALSE(sig::SignatureRequired()) << "readable again: \"0\"";
    }
}
#endif

}  // namespace
