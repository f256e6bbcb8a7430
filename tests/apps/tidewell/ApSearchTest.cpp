/*
 * Checks the AP search of the wizard in three layers. ParseApTable turns the discovery program's
 * comma-separated address and version texts into rows and an overflow count. SearchProgramPath
 * picks where the program named Beaconry is run from. SearchAccessPoints runs that program and
 * shows the AP list. The fixture puts a helper program as Beaconry into a private app folder and
 * sets the table through the environment variables the helper reads (KAVO_TEST_AP_NOWRITE asks for
 * no table). WhenShown records what the dialog held when the search showed it, and can drive it.
 * Each test then checks the recorded message boxes, the stored IpAddress value and the version
 * string the search hands back.
 */
#include "common/PathText.h"
#include "apps/tidewell/ApSearch.h"
#include "apps/tidewell/Application.h"
#include "tests/apps/tidewell/AplistTestSupport.h"
#include "tests/support/FakeServices.h"
#include "platform/ui/MessageBox.h"
#include "platform/Platform.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#ifdef _WIN32
#include "common/Win32.h"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <thread>

using namespace tidewell;
using aplist_test::storedValue;
using aplist_test::WhenShown;
using kavo::ui::Icon;
using kavo::ui::MessageBox;
namespace fs = std::filesystem;

namespace {

using Rows = std::vector<ApTableRow>;

// --- the parse of the AP table ---------------------------------------------

struct ParseCase {
    // addresses and versions are the two comma-separated texts; rows is what ParseApTable must
    // give; overflow is the number carried by a ">N" token, or nullopt when the table has none.
    const char* name;
    std::string addresses, versions;
    Rows rows;
    std::optional<int> overflow;
};

// Google Test calls this to name a parameter in failure output, so only the case name is printed
// instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseApTableTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseApTableTest, GivesTheRowsAndTheWarning)
{
    const ParseCase& c = GetParam();
    const ApTable t = ParseApTable(c.addresses, c.versions);
    EXPECT_EQ(t.rows, c.rows);
    EXPECT_EQ(t.overflow, c.overflow);
}

// The cases fix the pairing rules. A ">" token with no version left is the overflow marker, and a
// missing or unparsable number after it gives 256 (">many", ">"). With a version
// ("GreaterSignInAddressWithVersion") it is an ordinary address. An empty version token gives an
// empty string, which differs from nullopt. Surplus versions are ignored.
INSTANTIATE_TEST_SUITE_P(
    Tables, ParseApTableTest,
    ::testing::Values(
        ParseCase{"OneAp", "10.0.0.2", "1.3c", {{"10.0.0.2", "1.3c"}}, std::nullopt},
        ParseCase{"TwoAps", "10.0.0.2,10.0.0.7", "1.4,1.3b", {{"10.0.0.2", "1.4"}, {"10.0.0.7", "1.3b"}},
                  std::nullopt},
        ParseCase{"Overflow", "10.0.0.2,10.0.0.7,>256", "1.4,1.3b", {{"10.0.0.2", "1.4"}, {"10.0.0.7", "1.3b"}},
                  256},
        ParseCase{"OverflowOtherNumber", "10.0.0.2,>17", "1.4", {{"10.0.0.2", "1.4"}}, 17},
        ParseCase{"OverflowNotANumber", "10.0.0.2,>many", "1.4", {{"10.0.0.2", "1.4"}}, 256},
        ParseCase{"OverflowEmptyNumber", "10.0.0.2,>", "1.4", {{"10.0.0.2", "1.4"}}, 256},
        ParseCase{"LoneOverflowToken", ">256", "", {}, 256},
        // Version list shorter: a middle address gets no version, and the
        // last address is listed only while version text remains.
        ParseCase{"VersionsShorter", "10.0.0.1,10.0.0.2,10.0.0.3", "1.1",
                  {{"10.0.0.1", "1.1"}, {"10.0.0.2", std::nullopt}}, std::nullopt},
        ParseCase{"LastVersionEmpty", "10.0.0.1,10.0.0.2", "1.1,", {{"10.0.0.1", "1.1"}}, std::nullopt},
        ParseCase{"SingleAddressNoVersion", "10.0.0.2", "", {}, std::nullopt},
        ParseCase{"EmptyVersionTokenInMiddle", "10.0.0.1,10.0.0.2", ",2.0", {{"10.0.0.1", ""}, {"10.0.0.2", "2.0"}},
                  std::nullopt},
        ParseCase{"MoreVersionsThanAddresses", "10.0.0.1", "1.1,1.2", {{"10.0.0.1", "1.1"}}, std::nullopt},
        ParseCase{"GreaterSignInAddressWithVersion", "10.0.0.1,>3", "1.1,9", {{"10.0.0.1", "1.1"}, {">3", "9"}},
                  std::nullopt},
        ParseCase{"Empty", "", "1.1", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Hostile tables of megabytes are read in one sweep: text that was read
// is never copied or scanned again. A parse that erases each token from
// the front of the text moves about a terabyte for the comma case below
// (close to a minute, four times that for each doubling of the text); this
// one a few megabytes. bench/beaconry.sh times it.
TEST(ParseApTable, MegabytesOfHostileTextAreReadInOneSweep)
{
    // 1 << 20 is 1,048,576 bytes; it is used to size the texts in megabytes.
    constexpr std::size_t kMiB = 1 << 20;
    // Two megabytes of commas and one-character tokens: a million rows.
    std::string many;
    // The loop adds "1," while the result stays within 2 MiB, so it stops at exactly 2,097,152
    // characters: 1,048,576 pairs.
    while (many.size() + 2 <= 2 * kMiB)
        many += "1,";
    many += ">256";
    // (2,097,156 - 4) / 2 = 1,048,576 one-character tokens before the final ">256".
    const std::size_t tokens = (many.size() - 4) / 2;
    // The same text serves as both lists, so every address has a version, including ">256". That
    // is why the row count is one more than the tokens and no overflow is reported.
    ApTable t = ParseApTable(many, many);
    EXPECT_EQ(t.rows.size(), tokens + 1);  // the last token pairs with the version ">256"
    EXPECT_FALSE(t.overflow);
    EXPECT_EQ(t.rows.front(), (ApTableRow{"1", "1"}));

    // No comma at all: one address of eight megabytes, then one overflow
    // token whose number is eight megabytes of digits (not a number: 256).
    const std::string one(8 * kMiB, '7');
    // A single comma-free token of 8 MiB must come back whole as one address, with no cut to any
    // length limit.
    t = ParseApTable(one, "1.0");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0].address.size(), one.size());
    t = ParseApTable(">" + one, "");
    EXPECT_TRUE(t.rows.empty());
    EXPECT_EQ(t.overflow, 256);
}

// The program is looked up in the app folder first, and the Update subfolder is the fallback. The
// fallback path is returned even when no file is there, and paths longer than 255 characters give
// nullopt instead of a shortened path.
TEST(SearchProgramPath, AppDirThenUpdateFolderAndTheBufferLimit)
{
    kavo::test::IsolatedEnv env;
    const std::string app = env.root() + "/app";
    fs::create_directories(kavo::pathFromUtf8(app));
    const char sep = kavo::platform::kSeparator;
    const std::string program = std::string("Beaconry") + kavo::platform::kExeSuffix;
    const std::string inUpdate = sep + std::string("Update") + sep + program;
    // The app folder holds no Beaconry yet, so the Update path is chosen even though it does not
    // exist either.
    EXPECT_EQ(SearchProgramPath(app), app + inUpdate) << "not checked to exist";
    env.writeFile("app/" + program, "");
    EXPECT_EQ(SearchProgramPath(app), app + sep + program);

    // "/Update/Beaconry" is 16 characters (20 with ".exe"): 239 + 16 = 255
    // fits, 240 does not.
    const std::size_t fits = 255 - inUpdate.size();
    // fits + inUpdate.size() is exactly 255 characters; that folder does not exist, so the result
    // is the Update fallback path.
    EXPECT_EQ(SearchProgramPath(std::string(fits, 'd')), std::string(fits, 'd') + inUpdate);
    // One character more than fits makes the path 256 characters long, and the result is refused
    // outright.
    EXPECT_EQ(SearchProgramPath(std::string(fits + 1, 'd')), std::nullopt);
}

// --- the search against stand-in discovery programs -------------------------

class ApSearchTest : public ::testing::Test {
protected:
    // The Update subfolder is created so install can place a program there, and the three
    // variables are cleared so a table set by an earlier test cannot reach this one.
    void SetUp() override
    {
        MessageBox::clearShown();
        app = env.root() + "/app";
        fs::create_directories(kavo::pathFromUtf8(app + "/Update"));
        ::unsetenv("KAVO_TEST_APIPADDRESS");
        ::unsetenv("KAVO_TEST_APVERSION");
        ::unsetenv("KAVO_TEST_AP_NOWRITE");
    }
    // The variables are cleared again here, because later tests in other suites would otherwise
    // inherit a table the helper could still pick up.
    void TearDown() override
    {
        ::unsetenv("KAVO_TEST_APIPADDRESS");
        ::unsetenv("KAVO_TEST_APVERSION");
        ::unsetenv("KAVO_TEST_AP_NOWRITE");
        MessageBox::clearShown();
    }
    // Puts a stand-in program as Beaconry into `folder` (relative to app).
    void install(const std::string& helper, const std::string& folder = "")
    {
        // The helper lands at <app>/<folder>/Beaconry plus the platform's executable suffix; an
        // empty folder means the app folder itself, which SearchProgramPath prefers.
        kavo::test::placeProgram(helper,
                                 app + (folder.empty() ? "" : "/" + folder) + "/Beaconry" + kavo::platform::kExeSuffix);
    }
    // The third setenv argument of 1 overwrites any value left by an earlier call within the same
    // test.
    void table(const std::string& addresses, const std::string& versions)
    {
        ::setenv("KAVO_TEST_APIPADDRESS", addresses.c_str(), 1);
        ::setenv("KAVO_TEST_APVERSION", versions.c_str(), 1);
    }
    // The search gets a null first argument, the fixture's dialog and app folder, and a reference
    // to `version`, which it may rewrite; timing defaults unless a test passes its own.
    bool search(const ApSearchTiming& timing = {}) { return SearchAccessPoints(nullptr, dialog, app, version, timing); }

    kavo::test::IsolatedEnv env;
    std::string app;
    TFormAPList dialog;
    // Starts as "0", so a test can tell whether the search wrote a version; tests that must prove
    // the value is untouched set it to another text first.
    std::string version = "0";
};

TEST_F(ApSearchTest, TableFromTheDiscoveryProgramAndOk)
{
    install("aptable_writer");
    table("10.0.0.2", "1.3c");
    WhenShown probe(dialog, [](TFormAPList& d) { QTest::keyClick(d.ListView1, Qt::Key_Return); });
    EXPECT_TRUE(search());
    ASSERT_TRUE(probe.shown);
    EXPECT_EQ(probe.seen.rows, (decltype(probe.seen.rows){{"10.0.0.2", "1.3c"}}));
    EXPECT_TRUE(probe.seen.automatic);
    EXPECT_EQ(probe.seen.selectedRow, 0);
    EXPECT_TRUE(probe.seen.okEnabled);
    EXPECT_EQ(storedValue(kavo::settings::kIpAddress), std::string("10.0.0.2\0", 9));
    EXPECT_EQ(version, "13c");
    EXPECT_TRUE(MessageBox::shown().empty());
}

// Only the Update folder holds the helper, so this also proves the fallback path is the one
// started. Down then Return picks the second row, and the overflow warning comes before the list.
TEST_F(ApSearchTest, OverflowWarningThenTheRowsFromTheUpdateFolder)
{
    install("aptable_writer", "Update");
    table("10.0.0.2,10.0.0.7,>256", "1.4,1.3b");
    kavo::platform::FakeServices fake;
    kavo::platform::ScopedServices scoped(fake);
    WhenShown probe(dialog, [](TFormAPList& d) {
        QTest::keyClick(d.ListView1, Qt::Key_Down);
        QTest::keyClick(d.ListView1, Qt::Key_Return);
    });
    EXPECT_TRUE(search());
    const char sep = kavo::platform::kSeparator;
    // FakeServices records each program start; exactly one start, with the full Update path, is
    // expected.
    EXPECT_EQ(fake.started,
              std::vector<std::string>{app + sep + "Update" + sep + "Beaconry" + kavo::platform::kExeSuffix});
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, "The found APs exceed the maximum number of the AP list table: 256.");
    EXPECT_EQ(MessageBox::shown()[0].icon, Icon::Warning);
    // The overflow warning has an empty caption, unlike the "Could not run" message further down,
    // which carries the application title.
    EXPECT_EQ(MessageBox::shown()[0].caption, "");
    ASSERT_TRUE(probe.shown);
    EXPECT_EQ(probe.seen.rows, (decltype(probe.seen.rows){{"10.0.0.2", "1.4"}, {"10.0.0.7", "1.3b"}}));
    EXPECT_EQ(storedValue(kavo::settings::kIpAddress), std::string("10.0.0.7\0", 9));
    EXPECT_EQ(version, "13b");
}

// Tables that give no row, and an error report instead of a list.
struct NoRowCase {
    // Each case gives the table the helper should leave, the message boxes expected in order, and
    // whether the list shows the not-found entry.
    const char* name;
    std::optional<std::pair<std::string, std::string>> table;  // nullopt: writes nothing
    std::vector<std::pair<QString, Icon>> messages;
    // False for error reports: the list then stays empty, since a search that failed to run is not
    // treated as one that found nothing.
    bool notFoundEntry = true;  // the dialog lists "Access Point not found!", else nothing
};

// Prints only the case name, so failures name the table case and not its contents.
void PrintTo(const NoRowCase& c, std::ostream* os) { *os << c.name; }

// Reuses the fixture's app folder, dialog and environment clean-up for each parameter.
class ApSearchNoRowTest : public ApSearchTest, public ::testing::WithParamInterface<NoRowCase> {};

// Every table here yields no selectable row: the search returns false, shows any report, and still
// opens the list in manual mode so an address can be typed.
TEST_P(ApSearchNoRowTest, NotFoundEntryOrTheReportThenManualMode)
{
    const NoRowCase& c = GetParam();
    install("aptable_writer");
    if (c.table)
        table(c.table->first, c.table->second);
    else
        ::setenv("KAVO_TEST_AP_NOWRITE", "1", 1);
    // An earlier showing used the automatic mode.
    dialog.AddRow("10.9.9.9", std::string("1.0"));
    // This showing leaves the dialog in automatic mode with a real row, so the test proves the
    // search switches it to manual mode rather than relying on a fresh dialog.
    dialog.show();
    dialog.hide();

    // With no action the probe only records the dialog's state; the test makes no choice and types
    // nothing.
    WhenShown probe(dialog, nullptr);
    EXPECT_FALSE(search());
    ASSERT_TRUE(probe.shown);
    // The count is compared first so the loop below never indexes past the boxes that were
    // actually shown.
    ASSERT_EQ(MessageBox::shown().size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
        EXPECT_EQ(MessageBox::shown()[i].text, c.messages[i].first);
        EXPECT_EQ(MessageBox::shown()[i].icon, c.messages[i].second);
        EXPECT_EQ(MessageBox::shown()[i].caption, "");
    }
    // Manual mode, so that the user can type the address.
    if (c.notFoundEntry)
        EXPECT_EQ(probe.seen.rows, (decltype(probe.seen.rows){{"Access Point not found!", std::nullopt}}));
    else
        EXPECT_TRUE(probe.seen.rows.empty());
    EXPECT_FALSE(probe.seen.automaticEnabled);
    EXPECT_TRUE(probe.seen.manual);
    EXPECT_FALSE(probe.seen.listEnabled);
    EXPECT_TRUE(probe.seen.fieldsEnabled);
    EXPECT_EQ(probe.seen.focus, "Memo1");
    // No address is stored and the version stays at "0", since no row was chosen and nothing was
    // typed.
    EXPECT_EQ(storedValue(kavo::settings::kIpAddress), std::nullopt);
    EXPECT_EQ(version, "0");
}

// "AddressWithoutVersion" gives no row, as the parse case with the same table shows, so the dialog
// lists only the not-found entry. "ErrorReport" is treated as a report even though a version is
// present.
INSTANTIATE_TEST_SUITE_P(
    Tables, ApSearchNoRowTest,
    ::testing::Values(
        NoRowCase{"NothingWritten", std::nullopt, {}},
        NoRowCase{"EmptyTable", std::pair<std::string, std::string>{"", ""}, {}},
        NoRowCase{"LoneOverflowToken",
                  std::pair<std::string, std::string>{">256", ""},
                  {{"The found APs exceed the maximum number of the AP list table: 256.", Icon::Warning}}},
        NoRowCase{"AddressWithoutVersion", std::pair<std::string, std::string>{"10.0.0.2", ""}, {}},
        // A search that could not run says why, and is no empty network.
        NoRowCase{"ErrorReport", std::pair<std::string, std::string>{"SNMP Error: no socket", "1.0"},
                  {{"SNMP Error: no socket", Icon::Error}}, false},
        NoRowCase{"TrapPortReport",
                  std::pair<std::string, std::string>{
                      "Error: cannot listen on UDP port 162 (address in use)\nAnother program holds it.", ""},
                  {{"Error: cannot listen on UDP port 162 (address in use)\nAnother program holds it.", Icon::Error}},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A discovery program that is missing, or that someone else could have
// changed (it or its folder writable by others, or owned by another user),
// is never started: the same message as for a missing one.
#ifndef _WIN32  // POSIX owners and mode bits
TEST_F(ApSearchTest, MissingOrUnprotectedDiscoveryProgram)
{
    // `what` names the case for the trace and the skip check; `prepare` damages the installed
    // program, or does nothing for the missing case.
    struct Case {
        const char* what;
        std::function<void(const std::string& program)> prepare;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}},
        {"writable by others", [](const std::string& p) { ::chmod(p.c_str(), 0777); }},
        {"its folder writable by others",
         [](const std::string& p) { ::chmod(fs::path(p).parent_path().c_str(), 0777); }},
        {"owned by another user", [](const std::string& p) { (void)!::chown(p.c_str(), 65534, 65534); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // chown to another owner needs root, so without it that case is skipped instead of
        // failing.
        if (std::string(c.what) == "owned by another user" && ::geteuid() != 0)
            continue;
        kavo::platform::FakeServices fake;
        kavo::platform::ScopedServices scoped(fake);
        MessageBox::clearShown();
        ::chmod((app + "/Update").c_str(), 0755);
        // Any program from the previous case is removed, so the "missing" case really has none.
        fs::remove(kavo::pathFromUtf8(app + "/Update/Beaconry"));
        const std::string ran = env.root() + "/ran";
        if (std::string(c.what) != "missing") {
            // The script only creates the `ran` file; its absence afterwards proves the program
            // was never executed, not merely left unreported.
            env.writeFile("app/Update/Beaconry", "#!/bin/sh\ntouch '" + ran + "'\n");
            ::chmod((app + "/Update/Beaconry").c_str(), 0755);
        }
        // The prepare step runs after the program is written and made 0755, so it changes exactly
        // one property per case.
        c.prepare(app + "/Update/Beaconry");
        WhenShown probe(dialog, nullptr);
        // An unusual value proves the failed search leaves the caller's version untouched, which
        // the initial "0" could not show.
        version = "x";
        EXPECT_FALSE(search());
        EXPECT_TRUE(fake.started.empty());
        EXPECT_FALSE(fs::exists(kavo::pathFromUtf8(ran)));
        ASSERT_EQ(MessageBox::shown().size(), 1u);
        EXPECT_EQ(MessageBox::shown()[0].text, "Could not run search AP program");
        EXPECT_EQ(MessageBox::shown()[0].caption, tidewell::ApplicationTitle());
        // The application title in this test binary is "wizard_tests", and this box uses it as its
        // caption.
        EXPECT_EQ(MessageBox::shown()[0].caption, "wizard_tests");
        EXPECT_EQ(MessageBox::shown()[0].icon, Icon::None);
        EXPECT_EQ(MessageBox::shown()[0].buttons, kavo::ui::Buttons::Ok);
        EXPECT_FALSE(probe.shown);
        EXPECT_EQ(version, "x");
        EXPECT_EQ(storedValue(kavo::settings::kIpAddress), std::nullopt);
    }
}
#endif

// The folder name alone is 250 characters, so <app>/Beaconry exceeds the 255-character limit. The
// message quotes that full app-folder path, unshortened, and nothing is started.
TEST_F(ApSearchTest, TooLongProgramPathIsRefusedNotCut)
{
    kavo::platform::FakeServices fake;
    kavo::platform::ScopedServices scoped(fake);
    app = env.root() + "/" + std::string(250, 'd');
    WhenShown probe(dialog, nullptr);
    EXPECT_FALSE(search());
    EXPECT_TRUE(fake.started.empty());
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text,
              QString(kSearchPathTooLong)
                  .arg(QString::fromStdString(app + kavo::platform::kSeparator + "Beaconry" + kavo::platform::kExeSuffix)));
    EXPECT_EQ(MessageBox::shown()[0].icon, Icon::Error);
    EXPECT_FALSE(probe.shown);
}

// The address list is stored as a DWORD instead of text, and the search throws RegistryError
// before any dialog appears. KAVO_TEST_AP_NOWRITE keeps the helper from writing a table over that
// value.
TEST_F(ApSearchTest, AnAddressListOfAnotherTypeIsAnError)
{
    install("aptable_writer");
    ::setenv("KAVO_TEST_AP_NOWRITE", "1", 1);
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        ASSERT_TRUE(key->writeRaw(kavo::settings::kApIpAddress, {kavo::RegDword, {1, 0, 0, 0}}));
    }
    WhenShown probe(dialog, nullptr);
    EXPECT_THROW(search(), kavo::RegistryError);
    EXPECT_FALSE(probe.shown);
}

// With the real 4000 ms: a discovery program that does not end gives the
// not-found entry and is left running.
TEST_F(ApSearchTest, DiscoveryProgramThatNeverEnds)
{
    // The helper does not exit, so the search has to give up after its wait and must neither read
    // a table nor end the program.
    install("never_ending");
    kavo::platform::FakeServices fake;
    std::int64_t pid = 0;
    // Each start is passed on to the real service, and the child's id is kept so the test can
    // later find and end the process itself.
    fake.onStartProgram = [&](const std::string& path) {
        auto child = fake.real.startProgram(path);
        if (child)
            pid = child->id();
        return child;
    };
    kavo::platform::ScopedServices scoped(fake);
    // A table that the program would have left from an earlier run is not read.
    {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        key->writeString(kavo::settings::kApIpAddress, "10.0.0.5");
        key->writeString(kavo::settings::kApVersion, "1.0");
    }
    std::chrono::steady_clock::duration waited{};
    const auto start = std::chrono::steady_clock::now();
    // The probe notes how long it took until the dialog appeared, which measures the search's
    // wait.
    WhenShown probe(dialog, [&](TFormAPList&) { waited = std::chrono::steady_clock::now() - start; });
    EXPECT_FALSE(search());
    ASSERT_GT(pid, 0);
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 static_cast<DWORD>(pid));
    ASSERT_TRUE(process);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code) && code == STILL_ACTIVE) << "the program keeps running";
    TerminateProcess(process, 1);
    EXPECT_EQ(WaitForSingleObject(process, 3000), WAIT_OBJECT_0);
    CloseHandle(process);
#else
    // kill with signal 0 only checks that the process exists, and waitpid with WNOHANG returns 0
    // while the child has not ended.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "the program keeps running";
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), 0);
    // Once it ends it is reaped: no zombie is left for the rest of the run.
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    bool gone = false;
    // Up to 150 polls of 20 ms give about three seconds. kill(pid, 0) still succeeds on an
    // unreaped zombie, so it fails only once something has reaped the child.
    for (int i = 0; i < 150 && !gone; ++i) {
        gone = ::kill(static_cast<pid_t>(pid), 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the ended discovery program was never reaped";
#endif

    // The wait must last at least the 4000 ms timeout; the 8000 ms upper bound leaves room for a
    // slow machine but catches a wait that never stops.
    EXPECT_GE(waited, std::chrono::milliseconds(4000));
    EXPECT_LT(waited, std::chrono::milliseconds(8000));
    ASSERT_TRUE(probe.shown);
    EXPECT_EQ(probe.seen.rows, (decltype(probe.seen.rows){{"Access Point not found!", std::nullopt}}));
    EXPECT_TRUE(probe.seen.manual);
    EXPECT_FALSE(probe.seen.automaticEnabled);
}

}  // namespace
