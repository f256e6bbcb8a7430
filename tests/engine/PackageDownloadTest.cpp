// The package download from the update server, without windows, against
// the real vsftpd and the scripted server on loopback: which package it
// fetches from where, the events a caller sees in their order, the
// messages of the failures the wizard reports itself, and that nothing of
// a failed download stays.
#include "engine/package/PackageDownload.h"

#include "tests/support/FtpTestServers.h"
#include "common/PathText.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/TestEnv.h"
#include "engine/package/PackageTexts.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <QCryptographicHash>

#include <filesystem>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace tw = tidewell;
using namespace ftptest;
using kavo::test::readFile;

namespace {

// The update directory under the FTP root. The scripted server keys its files by the absolute form
// "/pub/KAVO/Wireless/AP/…".
const std::string kAp = "pub/KAVO/Wireless/AP/";
// The start of an `ls -l` style listing line; each listing line is this plus a file name.
const std::string kLine = "-rw-r--r-- 1 0 0 7 Jan 1 2002 ";

// The events of a download as one line: each event a word, a run of
// progress events one "progress", listed names apart.
struct Events {
    // The events so far, each a word, separated by single spaces.
    std::string line;
    // File names reported by the listing, in the order they came; they are kept out of `line`.
    std::vector<std::string> names;
    // The byte counts of the last progress event only.
    qint64 received = 0, total = 0;

    // A "progress" that comes straight after another is dropped, so "progress, progress, stop"
    // gives "progress stop"; a "progress" after any other word is kept.
    void add(const std::string& word)
    {
        if (word == "progress" && line.size() >= 8 && line.compare(line.size() - 8, 8, "progress") == 0)
            return;
        line += (line.empty() ? "" : " ") + word;
    }
    // Sets every callback of the download and replaces any handler set earlier. A test that swaps
    // a handler must attach again before the next run (as the Stop test does).
    void attach(tw::PackageDownload& d)
    {
        // Any step that is neither Directory nor List is reported as "package".
        const auto step = [](tw::DownloadStep s) {
            return s == tw::DownloadStep::Directory ? std::string("dir")
                   : s == tw::DownloadStep::List   ? std::string("list")
                                                    : std::string("package");
        };
        d.OnResolved = [this] { add("resolved"); };
        d.OnConnected = [this] { add("connected"); };
        d.OnConnectionFailed = [this] { add("refused"); };
        d.OnError = [this](const std::string&) { add("error"); };
        d.OnListName = [this](const std::string& name) { names.push_back(name); };
        d.OnTransferStart = [this] { add("start"); };
        d.OnTransferStop = [this] { add("stop"); };
        d.OnProgress = [this](qint64 r, qint64 t) {
            received = r;
            total = t;
            add("progress");
        };
        d.OnStepDone = [this, step](tw::DownloadStep s) { add(step(s) + "-done"); };
        d.OnStepFailed = [this, step](tw::DownloadStep s) { add(step(s) + "-failed"); };
        d.OnDisconnected = [this] { add("disconnected"); };
    }
};

// The hashes of `bytes`, taken here by the libraries themselves.
[[maybe_unused]] std::string sha256Of(const std::string& bytes)
{
    // The package's SHA-256 as lowercase hex text, which is what the refusal case compares with.
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}
// Unkeyed BLAKE2b with the Digest's length, computed the same way as in the copy test.
tw::signature::Digest blake2bOf(const std::string& bytes)
{
    tw::signature::Digest d{};
    crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    return d;
}

// How many files and folders `folder` holds.
std::ptrdiff_t entryCount(const std::string& folder)
{
    // Used after each run: 0, or 1 with only the package, shows that no private file was left in
    // the folder.
    return std::distance(fs::directory_iterator(kavo::pathFromUtf8(folder)), fs::directory_iterator());
}

// The members are built in the order they are declared, so `env` exists before `folder` takes
// `env.tempFolder()`. Each test gets its own environment, folder, download and event record.
class PackageDownloadTest : public ::testing::Test {
protected:
    kavo::test::IsolatedEnv env;
    std::string folder = env.tempFolder();
    tw::PackageDownload download;
    Events events;

    void SetUp() override
    {
        // The folder must exist before a run, because the private files are made in it.
        fs::create_directories(kavo::pathFromUtf8(folder));
        // Attached once here; the tests reset `events` by assignment, which keeps this object and
        // so keeps the callbacks' `this` pointing at it.
        events.attach(download);
        download.Client().TimeOut = 5000;
    }
    // Each call replaces the built-in server, so one download object can be used against a new
    // server in each case.
    void serve(quint16 port) { download.BuiltIn = {"127.0.0.1", port}; }
};

TEST_F(PackageDownloadTest, FetchesTheNewestPackageAndItsSignatureFromVsftpd)
{
    // The reason is empty when vsftpd can be used; otherwise the test is skipped with that reason.
    if (const std::string why = vsftpdSkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const std::string root = env.root() + "/ftp";
    const std::string package = binaryContent(200000);
    // a1305 is older than a1400, and b9999 has a higher number but does not start with "a". The
    // newest package is therefore a1400.
    putFile(root, kAp + "a1305.zip", "old");
    putFile(root, kAp + "a1400.zip", package);
    putFile(root, kAp + "a1400.zip.minisig", "signature text");
    putFile(root, kAp + "b9999.zip", "no a");
    Vsftpd server(root);
    ASSERT_TRUE(server.running()) << server.output();
    serve(server.port());

    // With no AP version given, any package counts as newer.
    const tw::FetchedPackage fetched = download.Run(folder);
    ASSERT_TRUE(fetched.fetched) << fetched.error;
    EXPECT_EQ(fetched.path, folder + "a1400.zip");
    EXPECT_EQ(fetched.name, "a1400.zip");
    // The version is the name's number without the "a" and ".zip".
    EXPECT_EQ(fetched.version, "1400");
    EXPECT_EQ(fetched.signature, std::optional<std::string>("signature text"));
    EXPECT_TRUE(readFile(fetched.path) == package);
    // Hashed as the bytes arrived, over many blocks.
    EXPECT_TRUE(fetched.blake2b == blake2bOf(package));
    EXPECT_EQ(entryCount(folder), 1) << "no private file stays";
    // The directory step does no transfer; the listing's transfer and the package's transfer each
    // give start and stop, and the package's many progress events collapse into one word.
    EXPECT_EQ(events.line,
              "resolved connected dir-done start stop list-done start progress stop package-done disconnected");
    // All four server files are named by the listing, including the signature file and b9999.zip,
    // which are not chosen.
    EXPECT_EQ(events.names.size(), 4u);
    // The last progress event reports all bytes received out of the known total.
    EXPECT_EQ(events.received, 200000);
    EXPECT_EQ(events.total, 200000);
    EXPECT_FALSE(download.Connected());
}

// What the scripted server does, and what comes of the download.
TEST_F(PackageDownloadTest, ServerBehavioursGiveTheirOutcome)
{
    // One behaviour of the scripted server, with the AP version passed to Run and the outcome
    // expected for it.
    struct Case {
        const char* what;
        std::function<void(ScriptedFtpServer&)> setUp;
        std::string apVersion;
        std::string retr;      // the package's RETR; empty: none sent
        std::string errorHas;  // empty: fetched (or nothing newer with noPackage)
        bool noPackage;
        std::string events;
    } cases[] = {
        {"the update directory refused: the other one",
         [](ScriptedFtpServer& s) {
             // The first directory is refused, so the download falls back to "/Wireless/AP/",
             // where the package is put.
             s.replies["CWD /pub/KAVO/Wireless/AP/"] = "550 Failed to change directory.";
             s.files["/Wireless/AP/a1400.zip"] = "package";
         },
         "0", "/Wireless/AP/a1400.zip", "", false,
         "resolved connected dir-failed dir-done start stop list-done start progress stop package-done disconnected"},
        {"both directories refused",
         [](ScriptedFtpServer& s) {
             // The error carries the reply to the last CWD tried, which is the fallback's.
             s.replies["CWD /pub/KAVO/Wireless/AP/"] = "550 Failed to change directory.";
             s.replies["CWD /Wireless/AP/"] = "550 Not here either.";
         },
         "0", "", "550 Not here either.", false, "resolved connected dir-failed dir-failed disconnected"},
        {"greeting refused", [](ScriptedFtpServer& s) { s.greeting = "421 Too many users."; }, "0", "",
         "421 Too many users.", false, "resolved refused"},
        {"listing refused", [](ScriptedFtpServer& s) { s.replies["LIST"] = "550 Permission denied."; }, "0", "",
         "550 Permission denied.", false, "resolved connected dir-done start stop list-failed disconnected"},
        {"nothing above the AP's version",
         [](ScriptedFtpServer& s) {
             // The AP already has 1400, so nothing in the listing is newer: noPackage is set, no
             // RETR is sent, and no error is reported.
             s.listing = {kLine + "a1305.zip", kLine + "a1400.zip"};
             s.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "package";
         },
         "1400", "", "", true, "resolved connected dir-done start stop list-done disconnected"},
        {"names that are no plain file names are passed over",
         [](ScriptedFtpServer& s) {
             // "../a9999.zip" and "a\9998.zip" have higher numbers but are not plain file names,
             // so a1400.zip is still the one chosen.
             s.listing = {"total 3", kLine + "../a9999.zip", kLine + "a\\9998.zip", kLine + "a1400.zip"};
         },
         "0", "/pub/KAVO/Wireless/AP/a1400.zip", "", false,
         "resolved connected dir-done start stop list-done start progress stop package-done disconnected"},
        {"a short download",
         [](ScriptedFtpServer& s) { s.sendLimit = 3; }, "0", "/pub/KAVO/Wireless/AP/a1400.zip", "3", false,
         "resolved connected dir-done start stop list-done start progress stop package-failed disconnected"},
    };
    // Every case starts from a fresh server that lists a1305 and a1400 and holds a1400; setUp then
    // changes only what its case needs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server;
        server.listing = {kLine + "a1305.zip", kLine + "a1400.zip"};
        server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "package";
        c.setUp(server);
        serve(server.port());
        // Clears the recorded events; the callbacks stay, since they point at this same object.
        events = {};
        const tw::FetchedPackage fetched = download.Run(folder, c.apVersion);
        EXPECT_EQ(events.line, c.events);
        EXPECT_EQ(fetched.noPackage, c.noPackage);
        // With `retr` empty, this checks that no "RETR " command was sent at all.
        EXPECT_EQ(server.saw("RETR " + c.retr), !c.retr.empty());
        if (c.errorHas.empty() && !c.noPackage) {
            EXPECT_TRUE(fetched.fetched) << fetched.error;
            EXPECT_EQ(fetched.path, folder + "a1400.zip");
            EXPECT_EQ(readFile(fetched.path), "package");
            EXPECT_FALSE(fetched.signature.has_value()) << "the server has none";
            // The data connection came by the active fallback here.
            EXPECT_TRUE(fetched.blake2b == blake2bOf("package"));
            // Removes the fetched package so the empty-folder check below covers only what the
            // download left behind.
            fs::remove(kavo::pathFromUtf8(fetched.path));
        } else {
            EXPECT_FALSE(fetched.fetched);
            EXPECT_NE(fetched.error.find(c.errorHas), std::string::npos) << fetched.error;
            // A failed run must leave no digests to read afterwards.
            EXPECT_FALSE(download.Digests()) << "no digests of a download that failed";
        }
        EXPECT_FALSE(fetched.signatureRefused);
        EXPECT_EQ(entryCount(folder), 0) << "nothing of it stays";
        EXPECT_FALSE(download.Connected());
    }
}

// With a trusted key installed (so signatures are required), Run accepts
// the download as the wizard does: only a package its signature allows
// takes the server's name; a refused one goes, and says why.
TEST_F(PackageDownloadTest, RunGivesTheServersNameOnlyToAPackageItsSignatureAllows)
{
#ifdef _WIN32
    GTEST_SKIP() << "trusts a key through the POSIX machine folder";
#else
    // A trusted vendor key is installed in the machine's key folder, so signatures are required
    // and the signature decides each case.
    const pkgtest::Signer vendor;
    env.writeFile("machine/keys/vendor.pub", vendor.publicKeyFile());
    const std::string package = binaryContent(150000);
    const std::string comment = pkgtest::Signer::comment("a1400.zip");
    const std::string bad = "The package's signature does not match it.";
    const std::string missing = tw::kSignatureMissingText.english;
    struct Case {
        const char* what;
        std::optional<std::string> signature;
        std::string refusal;  // empty: fetched
    } cases[] = {
        {"pre-hashed, over its bytes", vendor.sign(package, comment), ""},
        {"over the whole file", vendor.sign(package, comment, false), ""},
        {"pre-hashed, over other bytes", vendor.sign(package + "x", comment), bad},
        {"over the whole file, other bytes", vendor.sign("other", comment, false), bad},
        {"naming another file", vendor.sign(package, pkgtest::Signer::comment("a1399.zip")), bad},
        {"none", std::nullopt, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server;
        // Passive mode this time, unlike the earlier cases, whose data connections came by the
        // active fallback.
        server.passive = true;
        server.listing = {kLine + "a1400.zip"};
        server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = package;
        // The signature is requested by its plain relative name, unlike the package's absolute
        // path.
        if (c.signature)
            server.files["a1400.zip.minisig"] = *c.signature;
        serve(server.port());
        const tw::FetchedPackage fetched = download.Run(folder);
        // The BLAKE2b of the downloaded bytes is reported both when the package is taken and when
        // it is refused.
        EXPECT_TRUE(fetched.blake2b == blake2bOf(package));
        // The SHA-256 only of a refused package, for its record: a fetched
        // one's comes from its private copy.
        EXPECT_EQ(fetched.sha256, c.refusal.empty() ? std::string() : sha256Of(package));
        EXPECT_EQ(fetched.fetched, c.refusal.empty()) << fetched.error;
        EXPECT_EQ(fetched.signatureRefused, !c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_TRUE(readFile(folder + "a1400.zip") == package);
            fs::remove(kavo::pathFromUtf8(folder + "a1400.zip"));
        } else {
            // The error names the path under the server's name, even though nothing is left there
            // after a refusal.
            EXPECT_EQ(fetched.error, "Error in file " + folder + "a1400.zip\n" + c.refusal);
        }
        EXPECT_EQ(entryCount(folder), 0) << "nothing else stays, nothing under the server's name when refused";
        EXPECT_FALSE(download.Connected());
    }
#endif
}

// Through a proxy: the connection goes to the proxy, told the update
// server in the log-in, and the steps are the same.
TEST_F(PackageDownloadTest, ThroughAProxyTheLogInNamesTheUpdateServer)
{
    ScriptedFtpServer proxy;
    proxy.listing = {kLine + "a1400.zip"};
    proxy.files["/pub/KAVO/Wireless/AP/a1400.zip"] = "package";
    // This host is never contacted; the client connects to the proxy and names this host and its
    // port in the log-in.
    download.BuiltIn = {"update.example", 2121};
    download.Client().Proxy = "127.0.0.1";
    download.Client().ProxyPort = proxy.port();
    const tw::FetchedPackage fetched = download.Run(folder);
    EXPECT_TRUE(fetched.fetched) << fetched.error;
    // The proxy's log-in form is "anonymous@host:port".
    EXPECT_TRUE(proxy.saw("USER anonymous@update.example:2121"));
    EXPECT_EQ(readFile(folder + "a1400.zip"), "package");
}

// The steps the wizard reports with messages of its own: a connection that
// fails, a listing that fails, and no package above the AP's version.
TEST_F(PackageDownloadTest, StepsGiveTheWizardsMessages)
{
    // A free port where nothing listens, so the connection is refused.
    serve(kavo::test::freePort());
    const std::optional<tw::DownloadFailure> notConnected = download.Connect();
    ASSERT_TRUE(notConnected);
    EXPECT_FALSE(notConnected->error.empty());
    // The wizard's message is "Error: ", then the client's error, then the fixed text for a failed
    // connection.
    EXPECT_EQ(notConnected->message, QString::fromStdString("Error: " + notConnected->error) + tw::kConnectFailedText);
    // Connect alone reports "error" rather than "refused" and no "disconnected", unlike the
    // greeting case of Run.
    EXPECT_EQ(events.line, "resolved error");

    ScriptedFtpServer server;
    server.listing = {kLine + "a1305.zip"};
    serve(server.port());
    // Each step returns no failure when it succeeds.
    ASSERT_FALSE(download.Connect());
    EXPECT_EQ(download.OpenDirectory(), tw::kRemoteDir);
    ASSERT_FALSE(download.List());
    EXPECT_EQ(download.Names(), std::vector<std::string>{"a1305.zip"});
    // No listed name is above 1305, so the choice has index -1, version "0" and the "most recent"
    // information question.
    const tw::PackageChoice none = download.Choose("1305");
    EXPECT_EQ(none.index, -1);
    EXPECT_EQ(none.version, "0");
    EXPECT_EQ(none.question, tw::kMostRecentText);
    EXPECT_EQ(none.caption, "Information");
    // a1305 is above 13, so the first name is chosen.
    const tw::PackageChoice chosen = download.Choose("13");
    EXPECT_EQ(chosen.index, 0);
    EXPECT_EQ(chosen.name, "a1305.zip");
    EXPECT_EQ(chosen.version, "1305");

    // Changed while connected; the server gives this reply to the next LIST.
    server.replies["LIST"] = "451 Local error.";
    const std::optional<tw::DownloadFailure> notListed = download.List();
    ASSERT_TRUE(notListed);
    EXPECT_EQ(notListed->message, tw::kListFailedText);
    EXPECT_NE(notListed->error.find("451"), std::string::npos) << notListed->error;
    // The names of the earlier, successful listing are not kept after a failed one.
    EXPECT_TRUE(download.Names().empty()) << "a failed listing offers nothing";
    download.Disconnect();
}

// Stop during the download, and a caller that gives the run up between
// two commands: the download fails, nothing is fetched or left.
TEST_F(PackageDownloadTest, StopAndGivingUpEndTheDownload)
{
    struct Case {
        const char* what;
        bool stopInProgress;  // else given up once the listing is done
        std::string events;
    } cases[] = {
        {"Stop", true, "resolved connected dir-done start stop list-done start progress stop package-failed disconnected"},
        {"given up", false, "resolved connected dir-done start stop list-done disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server;
        server.listing = {kLine + "a1400.zip"};
        server.files["/pub/KAVO/Wireless/AP/a1400.zip"] = std::string(200000, 'x');
        // The server is paced at 1000, so the package's 200000 bytes are not all sent at once and
        // the run can still be ended during them.
        server.paceBytes = 1000;
        serve(server.port());
        bool givenUp = false;
        // The run asks this between commands; true makes it give up.
        download.GivenUp = [&] { return givenUp; };
        events = {};
        if (c.stopInProgress)
            download.OnProgress = [&](qint64, qint64) {
                events.add("progress");
                download.Stop();
            };
        else
            download.OnStepDone = [&](tw::DownloadStep s) {
                events.add(s == tw::DownloadStep::List ? "list-done" : "dir-done");
                givenUp = s == tw::DownloadStep::List;
            };
        const tw::FetchedPackage fetched = download.Run(folder);
        EXPECT_FALSE(fetched.fetched);
        // Both Stop and giving up end the run with the same aborted text.
        EXPECT_EQ(fetched.error, TNMFTP::kAbortedText);
        EXPECT_EQ(events.line, c.events);
        // The signature is requested only in the Stop case, where the run reached the package
        // step; giving up ends the run before that step.
        EXPECT_EQ(server.saw("RETR a1400.zip.minisig"), c.stopInProgress);
        EXPECT_EQ(entryCount(folder), 0) << "nothing of it stays";
        EXPECT_FALSE(download.Connected());
        // Restores the standard handlers that this case replaced, so the next case records its
        // events the usual way.
        events.attach(download);
    }
}

}  // namespace
