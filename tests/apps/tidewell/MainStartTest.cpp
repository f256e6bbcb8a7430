// Start and end of the wizard: the main window's creation (start-up
// directory, Windows check, SNMP component files), its first showing, its
// destruction, and the report of errors that no handler catches.
#include "common/PathText.h"
#include "apps/tidewell/Application.h"
#include "tests/apps/tidewell/MainFixture.h"

#include <QTest>

#include <algorithm>

namespace {

using kavo::platform::OsVersion;
using kavo::ui::Icon;
using kavo::ui::MessageBox;
namespace tw = tidewell;

using StartTest = MainFixture;

TEST_F(StartTest, CreationTakesTheCurrentDirectoryAndSelectsTheFirstMethod)
{
    Busy = true;
    Downloaded = true;
    NewVersion = "old";
    TestFormMain& f = create();
    EXPECT_EQ(AppDir, appDir);
    EXPECT_FALSE(Busy);
    EXPECT_FALSE(Downloaded);
    EXPECT_TRUE(NewVersion.empty());
    EXPECT_TRUE(LocalFile.empty());
    EXPECT_EQ(f.cbMethod->currentIndex(), tw::MethodInternet);
    EXPECT_FALSE(f.Refused());
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_TRUE(fake.copies.empty()) << "no SNMP component files off Windows";
}

TEST_F(StartTest, Windows95IsRefusedBeforeAnythingElse)
{
    fake.version = OsVersion{OsVersion::PlatformWindows9x, 4, 0};
    writeAllValues();
    {
        TestFormMain& f = create();
        EXPECT_TRUE(f.Refused());
        EXPECT_EQ(f.OsKind, 2);
        ASSERT_EQ(MessageBox::shown().size(), 1u);
        const auto& m = MessageBox::shown()[0];
        EXPECT_EQ(m.text, "Please run it only on Win98/Win ME/Win NT/Win 2000/Win XP, thank you!");
        EXPECT_EQ(m.icon, Icon::Warning);
        EXPECT_EQ(m.buttons, kavo::ui::Buttons::Ok);
        EXPECT_TRUE(m.caption.isEmpty()) << "the system's default caption";
        EXPECT_TRUE(fake.copies.empty());
        form.reset();
    }
    EXPECT_EQ(runValuesPresent(), 4) << "a refused start ends at once";
}

TEST_F(StartTest, SnmpComponentFilesStepIsPassedOverOnWindowsToo)
{
    // Component files beside the program and in the current folder: none is
    // copied.
    env.writeFile("app/dartsock.dll", "new sock");
    env.writeFile("app/Update/dartSnmp.dll", "new snmp");
    env.writeFile("system/dartsock.dll", "old sock");
    fake.version = OsVersion{OsVersion::PlatformNT, 5, 1};
    TestFormMain& f = create();
    EXPECT_FALSE(f.Refused());
    EXPECT_EQ(f.OsKind, 4);
    EXPECT_TRUE(fake.copies.empty());
    EXPECT_EQ(kavo::test::readFile(systemDir + "/dartsock.dll"), "old sock");
    EXPECT_FALSE(std::filesystem::exists(kavo::pathFromUtf8(systemDir + "/dartSnmp.dll")));
}

TEST_F(StartTest, LanguageSelectionRunsWhenFirstShown)
{
    TestFormMain& f = create();
    EXPECT_EQ(f.languages, 0);
    f.show();
    EXPECT_EQ(f.languages, 1);
    f.showMinimized();
    f.showNormal();
    f.hide();
    f.show();
    EXPECT_EQ(f.languages, 1);
}

// The window's life: created, shown once, and ending once, whatever asks
// it to end how often; the destruction steps run on entering Ending and
// never again, not even as the window goes.
TEST_F(StartTest, TheWindowEndsOnceAndLeavingIsItsState)
{
    using Life = TFormMain::Life;
    TestFormMain& f = create();
    EXPECT_EQ(f.State(), Life::Created);
    f.show();
    EXPECT_EQ(f.State(), Life::Shown);
    EXPECT_FALSE(tw::Leaving());
    writeAllValues();
    f.close();
    EXPECT_EQ(f.State(), Life::Ending);
    EXPECT_TRUE(f.Ending());
    EXPECT_TRUE(f.RunOver(f.Run()));
    EXPECT_TRUE(tw::Leaving()) << "errors of calls the leaving cut short are not reported";
    EXPECT_EQ(f.disconnects, 1);
    EXPECT_EQ(runValuesPresent(), 0);
    writeAllValues();
    f.show();
    f.close();
    EXPECT_EQ(f.State(), Life::Ending);
    form.reset();
    EXPECT_EQ(runValuesPresent(), 4) << "the destruction steps ran once";
    EXPECT_FALSE(tw::Leaving()) << "no window is left to leave";

    // A refused start ends at once: nothing of a run to undo.
    fake.version = OsVersion{OsVersion::PlatformWindows9x, 4, 0};
    TestFormMain& refused = create();
    EXPECT_EQ(refused.State(), Life::Refused);
    form.reset();
    EXPECT_EQ(runValuesPresent(), 4);
}

TEST_F(StartTest, ClosingTheWizardRemovesTheFourRunValues)
{
    writeAllValues();
    {
        auto k = key();
        k->writeString(kavo::settings::kProxyAddr, "proxy.example");
        k->writeString(kavo::settings::kProxyPort, "8080");
    }
    TestFormMain& f = create();
    f.show();
    f.BitBtn3Click();  // Cancel closes the window; the process then destroys it
    form.reset();
    EXPECT_EQ(runValuesPresent(), 0);
    // In no set order: the Win32 registry does not promise one (wine's is by name).
    auto names = key()->valueNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LastUpdateVersion", "ProxyAddr", "ProxyEnable", "ProxyPort"}));

    // Nothing to delete is no error.
    create();
    form.reset();
    EXPECT_EQ(key()->valueNames().size(), 4u);
}

TEST(ExceptionReport, TextAndCaption)
{
    struct Case {
        const char* message;
        const char* text;
    } cases[] = {
        {"Invalid data type for 'ApIpAddress'", "Invalid data type for 'ApIpAddress'"},  // "'" sorts below "."
        {"Socket send aborted", "Socket send aborted."},
        {"ends with a dot.", "ends with a dot."},
        {"ends with!", "ends with!"},
        {"ends with,", "ends with,"},     // "," sorts below "."
        {"a path/", "a path/."},          // "/" sorts above "."
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tw::ExceptionReportText(c.message), c.text) << c.message;
    EXPECT_EQ(tw::ApplicationTitle(), "wizard_tests");
}

TEST_F(StartTest, AnErrorEscapingAHandlerIsReportedAndTheWizardGoesOn)
{
    TestFormMain& f = create();
    f.show();
    f.search = [](std::string&) -> bool {
        throw kavo::RegistryError("Invalid data type for 'ApIpAddress'");
    };
    QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, "Invalid data type for 'ApIpAddress'");
    MessageBox::clearShown();
    f.search = [](std::string&) -> bool {
        throw std::runtime_error("Socket error");
    };
    QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    const auto& m = MessageBox::shown()[0];
    EXPECT_EQ(m.text, "Socket error.");
    EXPECT_EQ(m.caption, "wizard_tests");
    EXPECT_EQ(m.icon, Icon::Error);
    EXPECT_TRUE(onPage1());

    // The wizard still works: Next again, then Cancel.
    searchGives(true);
    choose(tw::MethodDownload);
    QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
    EXPECT_TRUE(onPage2());
    QTest::mouseClick(f.BitBtn3, Qt::LeftButton);
    EXPECT_FALSE(f.isVisible());
}

}  // namespace
