// Installing signed packages: the signature, checked on the private copy,
// decides before anything is unpacked or run, by the machine's keys and
// policy; from the server the fetched signature decides.
#include "tests/apps/tidewell/InstallFixture.h"

namespace {

class SignedInstall : public Install {
protected:
    void TearDown() override
    {
        std::error_code ec;
        for (const std::string& file : keyFiles)
            fs::remove(kavo::pathFromUtf8(file), ec);
        if (!madeKeysFolder.empty())
            fs::remove(kavo::pathFromUtf8(madeKeysFolder), ec);  // when empty
#ifdef _WIN32
        // The policy lives in the machine's registry there: the tests that
        // follow must not inherit it.
        if (policySet)
            setPolicy(nullptr);
#endif
        Install::TearDown();
    }
    // A key file in a folder of trusted keys: on POSIX the machine-wide one
    // (below the test's own XDG folders); on Windows the only one, keys/
    // beside the programs, where the file is removed again after the test.
    void trust(const std::string& name, const std::string& content)
    {
#ifdef _WIN32
        const std::string folder = QCoreApplication::applicationDirPath().toUtf8().toStdString() + "/keys";
        if (fs::create_directories(kavo::pathFromUtf8(folder)))
            madeKeysFolder = folder;
        keyFiles.push_back(folder + "/kavo-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" + name);
        std::ofstream(kavo::pathFromUtf8(keyFiles.back()), std::ios::binary) << content;
#else
        env.writeFile("machine/keys/" + name, content);
#endif
    }
    void trust(const pkgtest::Signer& signer) { trust("vendor.pub", signer.publicKeyFile()); }
    // The machine's policy: RequireSignature under HKEY_LOCAL_MACHINE as
    // given, or none (nullptr).
    void setPolicy(const char* value)
    {
#ifdef _WIN32
        auto key = kavo::RegistryKey::open(kavo::Hive::LocalMachine, "Software\\KAVO\\Tidewell", kavo::Access::All,
                                           true);
#else
        auto key = kavo::RegistryKey::openStore(env.machineStore(), "Software\\KAVO\\Tidewell", kavo::Access::All,
                                                true, false);
#endif
        ASSERT_TRUE(key);
        policySet = value != nullptr;
        ASSERT_TRUE(value ? key->writeString("RequireSignature", value) : key->deleteValue("RequireSignature"));
    }
    void requireSignatures() { setPolicy("1"); }
    // A package signed by `signer` for its own name.
    std::string signedPackage(const pkgtest::Signer& signer, const std::string& name, std::vector<Entry> more = {})
    {
        const std::string pkg = package(name, std::move(more));
        env.writeFile("pkgs/" + name + ".minisig",
                      signer.sign(pkgtest::fileBytes(pkg), pkgtest::Signer::comment(name)));
        return pkg;
    }
    std::vector<std::string> keyFiles;
    std::string madeKeysFolder;
    bool policySet = false;
};

// A key is trusted in every case: with no policy value that requires
// signed packages, "0" lifts it, and a signature that is there counts even
// then (a bad one refuses).
TEST_F(SignedInstall, TheSignatureDecidesBeforeAnythingIsUnpacked)
{
    const pkgtest::Signer vendor, stranger;
    trust(vendor);
    trust("not-a-key.pub", "garbage\n");
    struct Case {
        const char* what;
        const char* policy;  // RequireSignature; nullptr: none
        // The signature for the package's bytes (empty: none).
        std::function<std::string(const std::string& bytes)> signature;
        std::function<void(const std::string& pkg)> afterSigning = nullptr;
        bool installs;
    };
    const auto good = [&](const std::string& b) { return vendor.sign(b, pkgtest::Signer::comment("a1400.zip")); };
    const Case cases[] = {
        {"signed (pre-hashed), the policy lifted", "0", good, nullptr, true},
        {"signed over the whole file", "1",
         [&](const std::string& b) { return vendor.sign(b, pkgtest::Signer::comment("a1400.zip"), false); }, nullptr,
         true},
        {"signed, under the policy", "1", good, nullptr, true},
        {"signed, no policy", nullptr, good, nullptr, true},
        {"tampered after signing, the policy lifted", "0", good,
         [](const std::string& pkg) {
             std::fstream f(kavo::pathFromUtf8(pkg), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(40);
             f.put('\x7f');
         },
         false},
        {"an older package renamed, the policy lifted", "0",
         [&](const std::string& b) { return vendor.sign(b, pkgtest::Signer::comment("a1300.zip")); }, nullptr, false},
        {"no file named, the policy lifted", "0",
         [&](const std::string& b) { return vendor.sign(b, "timestamp:1700000000"); }, nullptr, false},
        {"the trusted comment changed, the policy lifted", "0",
         [&](const std::string& b) {
             std::string sig = good(b);
             sig.replace(sig.find("timestamp:1700000000"), 20, "timestamp:1800000000");
             return sig;
         },
         nullptr, false},
        {"unsigned, the policy lifted", "0", nullptr, nullptr, true},
        {"unsigned, under the policy", "1", nullptr, nullptr, false},
        {"unsigned, no policy but a trusted key", nullptr, nullptr, nullptr, false},
        {"an unknown key, the policy lifted", "0",
         [&](const std::string& b) { return stranger.sign(b, pkgtest::Signer::comment("a1400.zip")); }, nullptr,
         true},
        {"an unknown key, under the policy", "1",
         [&](const std::string& b) { return stranger.sign(b, pkgtest::Signer::comment("a1400.zip")); }, nullptr,
         false},
        {"an unknown key, no policy", nullptr,
         [&](const std::string& b) { return stranger.sign(b, pkgtest::Signer::comment("a1400.zip")); }, nullptr,
         false},
        {"an unreadable signature, under the policy", "1", [](const std::string&) { return std::string("x\n"); },
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPolicy(c.policy);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        MessageBox::clearShown();
        fake.started.clear();
        uploader(true);
        const std::string pkg = package("a1400.zip");
        fs::remove(kavo::pathFromUtf8(pkg + ".minisig"));
        if (c.signature)
            env.writeFile("pkgs/a1400.zip.minisig", c.signature(pkgtest::fileBytes(pkg)));
        if (c.afterSigning)
            c.afterSigning(pkg);
        runDiskMethod(pkg, {Answer::Yes});
        if (c.installs) {
            expectFinished(true);
            continue;
        }
        // The second line says why: a trusted key whose signature does not
        // fit (the only refusal with the policy lifted), or none that counts
        // where signatures are required.
        const bool lifted = c.policy && std::string(c.policy) == "0";
        const char* why = lifted ? "The package's signature does not match it."
                                 : "This PC accepts only packages signed with a trusted key; this one is not.";
        EXPECT_EQ(texts(), std::vector<std::string>{"Error in file " + pkg + "\n" + why});
        ASSERT_FALSE(MessageBox::shown().empty());
        EXPECT_EQ(MessageBox::shown()[0].caption, "Cannot Continue");
        EXPECT_EQ(MessageBox::shown()[0].icon, Icon::Error);
        expectStopped();
        EXPECT_TRUE(fake.started.empty());
        EXPECT_FALSE(exists(temp + "a1400")) << "nothing unpacked";
        EXPECT_FALSE(exists(temp + "APfirmware.txt"));
    }
}

// A package signed by a trusted key may bring its own Setup.exe. On Windows
// it runs first, from the extraction folder, while the wizard waits
// minimised, and the upgrade goes on when it has ended; one that cannot be
// started stops the installation with its message. Elsewhere it is a
// Windows program and never runs.
TEST_F(SignedInstall, ASignedPackagesSetupProgramRunsFirstOnWindowsOnly)
{
    const pkgtest::Signer vendor;
    trust(vendor);
    const std::string ran = env.root() + "/setup-ran", order = env.root() + "/order";
    const std::string setup = temp + "a1400" + kavo::platform::kSeparator + "Setup.exe";
    uploader(true);
    runDiskMethod(signedPackage(vendor, "a1400.zip", setupProgram("Setup.exe")), {Answer::Yes});
    expectFinished(true);
#ifdef _WIN32
    EXPECT_EQ(fake.started, (std::vector<std::string>{setup, flashpost()}));
    EXPECT_EQ(readFile(order), "setup\nflashpost\n");
    EXPECT_TRUE(exists(ran));
    EXPECT_EQ(waits, (std::vector<std::pair<int, bool>>{{-1, true}, {-1, true}}));
#else
    EXPECT_EQ(fake.started, std::vector<std::string>{flashpost()});
    EXPECT_EQ(readFile(order), "flashpost\n");
    EXPECT_FALSE(exists(ran));
#endif
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");
    EXPECT_FALSE(exists(temp + "a1400"));

#ifdef _WIN32
    // A Setup.exe that is no program.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    MessageBox::clearShown();
    fake.started.clear();
    fs::remove(kavo::pathFromUtf8(order));
    runDiskMethod(signedPackage(vendor, "a1400.zip", {pkgtest::file("Setup.exe", "no program\r\n")}), {Answer::Yes});
    EXPECT_EQ(texts(), std::vector<std::string>{tw::kSetupFailedText});
    ASSERT_FALSE(MessageBox::shown().empty());
    EXPECT_EQ(MessageBox::shown()[0].caption, tw::ApplicationTitle());
    EXPECT_EQ(MessageBox::shown()[0].icon, Icon::None);
    expectStopped();
    EXPECT_EQ(fake.started, std::vector<std::string>{setup});
    EXPECT_FALSE(exists(order)) << "Flashpost did not run";
#endif
}

// The Internet methods take the signature the transfer fetched, never a
// file beside the downloaded package; the download method checks it before
// anything is saved.
TEST_F(SignedInstall, FromTheServerTheFetchedSignatureDecides)
{
    const pkgtest::Signer vendor;
    trust(vendor);
    requireSignatures();
    form->cbMethod->setCurrentIndex(tw::MethodInternet);
    uploader(true);
    const std::string pkg = package("a1400.zip", {}, "tmp");
    const std::string good = vendor.sign(pkgtest::fileBytes(pkg), pkgtest::Signer::comment("a1400.zip"));
    env.writeFile("tmp/a1400.zip.minisig", good);  // not the server's: passed over

    form->InstallPackage(pkg);
    EXPECT_EQ(texts(), std::vector<std::string>{"Error in file " + pkg +
                                                "\nThis PC accepts only packages signed with a trusted key; this "
                                                "one is not."});
    EXPECT_TRUE(form->imgErr->isVisibleTo(form->TabSheet2));
    EXPECT_EQ(form->imgErr->y(), TFormMain::RowTickTop(5));
    EXPECT_FALSE(exists(temp + "a1400"));

    MessageBox::clearShown();
    form->imgErr->hide();
    form->ServerSignature = QByteArray::fromStdString(good);
    NewVersion = "1400";
    form->InstallPackage(pkg);
    EXPECT_TRUE(form->imgT5->isVisibleTo(form->TabSheet2));
    EXPECT_EQ(value(kavo::settings::kLastUpdateVersion), "1400");

    // The download method: a signature that does not verify saves nothing.
    // The download waits under its private name (as the transfer leaves it);
    // only once its signature passed does it take its own name.
    // Saved under the name proposed, its own: a renamed copy is another
    // package, which its signature does not name.
    fs::create_directories(kavo::pathFromUtf8(env.root() + "/saved"));
    const std::string target = native(env.root() + "/saved/a1400.zip");
    const std::string bytes = readFile(pkg);
    fs::remove(kavo::pathFromUtf8(pkg));
    for (bool verifies : {false, true}) {
        SCOPED_TRACE(verifies);
        MessageBox::clearShown();
        FileDialog::clearShown();
        form->imgErr->hide();
        form->imgT5->hide();
        form->cbMethod->setCurrentIndex(tw::MethodDownload);
        form->ServerSignature = QByteArray::fromStdString(
            verifies ? good : vendor.sign("other bytes", pkgtest::Signer::comment("a1400.zip")));
        form->PendingDownload = tw::MakePrivateFile(temp);
        ASSERT_FALSE(form->PendingDownload.empty());
        std::ofstream(kavo::pathFromUtf8(form->PendingDownload), std::ios::binary) << bytes;
        LocalFile = pkg;
        Downloaded = true;
        if (verifies) {
            FileDialog::setNextFileName(QString::fromStdString(target));
            MessageBox::setNextAnswer(Answer::No);
        }
        form->NMFTP1Disconnect();
        EXPECT_EQ(exists(target), verifies);
        EXPECT_TRUE(privateFiles().empty()) << "nothing under a private name";
        if (!verifies) {
            EXPECT_EQ(texts(),
                      std::vector<std::string>{"Error in file " + pkg + "\nThe package's signature does not match it."});
            EXPECT_TRUE(FileDialog::shown().empty()) << "no question where to save";
            EXPECT_TRUE(form->imgErr->isVisibleTo(form->TabSheet2));
            EXPECT_EQ(form->imgErr->y(), TFormMain::RowTickTop(5));
            EXPECT_TRUE(form->BitBtn1->isEnabled());
            EXPECT_FALSE(exists(pkg)) << "a refused download leaves nothing";
        } else {
            EXPECT_EQ(readFile(target), bytes);
            EXPECT_EQ(readFile(pkg), bytes) << "the download under its own name";
            EXPECT_EQ(readFile(target + ".minisig"), good) << "the signature beside the saved copy";
            EXPECT_TRUE(form->imgT5->isVisibleTo(form->TabSheet2));
        }
    }
    Downloaded = false;

    // The saved copy installs by the disk method under the policy: its
    // signature lies beside it.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    MessageBox::clearShown();
    fake.started.clear();
    runDiskMethod(target, {Answer::Yes});
    EXPECT_EQ(texts(), std::vector<std::string>{consentText()});
    EXPECT_EQ(fake.started, std::vector<std::string>{flashpost()});
}

// The package is read once: a package replaced right after that read (by
// anyone who may write its folder) is never unpacked, run or uploaded. The
// signed original installs from the private copy, and the copy goes.
TEST_F(SignedInstall, APackageReplacedAfterItsReadIsNeverUsed)
{
    const pkgtest::Signer vendor;
    trust(vendor);
    requireSignatures();
    const std::string evil = "firmware of another package";
    const std::string other = zip("elsewhere/a1400.zip", {pkgtest::file("APfirmware.txt", pkgtest::listLine("a1400\\fw.bin", evil)),
                                                          pkgtest::file("fw.bin", evil)});
    const std::string otherBytes = readFile(other);
    const std::string pkg = signedPackage(vendor, "a1400.zip");
    std::string swapped;
    tw::testing::afterPackageRead = [&](const std::string& path) {
        std::error_code ec;
        fs::remove(kavo::pathFromUtf8(path), ec);
        fs::rename(kavo::pathFromUtf8(other), kavo::pathFromUtf8(path), ec);
        swapped = ec ? ec.message() : "swapped";
    };
    // Flashpost keeps the firmware it was given.
    standIn("app/Flashpost", step({"copy", temp + "APfirmware.txt", env.root() + "/seen-list"}) +
                                 step({"copy", native(temp + "a1400/fw.bin"), env.root() + "/seen-firmware"}) +
                                 step({"lastupdate", "1"}));
    runDiskMethod(pkg, {Answer::Yes});
    tw::testing::afterPackageRead = nullptr;
    EXPECT_EQ(swapped, "swapped");
    EXPECT_EQ(texts(), std::vector<std::string>{consentText()});
    expectFinished(true);
    EXPECT_EQ(readFile(env.root() + "/seen-list"), pkgtest::listLine("a1400\\fw.bin", kFirmware));
    EXPECT_EQ(readFile(env.root() + "/seen-firmware"), kFirmware);
    EXPECT_EQ(readFile(pkg), otherBytes) << "the package was replaced";
    EXPECT_TRUE(privateFiles().empty());
}

}  // namespace
