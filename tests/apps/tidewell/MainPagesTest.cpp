// The wizard's two pages: the window, the controls, navigation for each
// method, the disk method's checks, the indicators, keys and pointer.
#include "tests/apps/tidewell/AplistTestSupport.h"
#include "tests/apps/tidewell/MainFixture.h"
#include "apps/tidewell/MainPictures.h"
#include "engine/upgrade/PackageWorkLock.h"

#include <QRadioButton>
#include <QTreeWidget>

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListView>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

#ifdef _WIN32
#include "common/Win32.h"

#include <commctrl.h>
#include <string>
#endif
#include <set>

namespace {

using kavo::ui::Answer;
using kavo::ui::Buttons;
using kavo::ui::FileDialog;
using kavo::ui::Icon;
using kavo::ui::MessageBox;
namespace tw = tidewell;

using PagesTest = MainFixture;

// Which of the step labels are visible, in the order 1_1 1_2 2_1 2_2 3 4 5_1 5_2.
std::string visibleRowLabels(TFormMain& f)
{
    // isVisibleTo(TabSheet2) measures visibility relative to the page, so the result is the same
    // whether or not the page or window is shown.
    std::string out;
    for (QLabel* l : {f.labT1_1, f.labT1_2, f.labT2_1, f.labT2_2, f.labT3, f.labT4, f.labT5_1, f.labT5_2})
        out += l->isVisibleTo(f.TabSheet2) ? '1' : '0';
    return out;
}

// A path as the wizard hands it on: with this platform's separators.
std::string native(const std::string& path)
{
    // Converts '/' to '\' on Windows and leaves the path unchanged elsewhere, matching the path
    // InstallPackage receives.
    return QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
}

std::string visibleTicks(TFormMain& f)
{
    std::string out;
    // Rows are numbered 1 to 5; each character is '1' for a tick shown on page 2, so "10000" means
    // only row 1 is ticked.
    for (int row = 1; row <= 5; ++row)
        out += f.TickImage(row)->isVisibleTo(f.TabSheet2) ? '1' : '0';
    return out;
}

TEST_F(PagesTest, WindowControlsAndTheirPlaces)
{
    TFormMain& f = create();
    EXPECT_EQ(f.windowTitle(), "KAVO WLAN Tidewell");
    EXPECT_EQ(f.objectName(), "FormMain");
    EXPECT_EQ(f.size(), QSize(510, 331));
    // Equal minimum and maximum sizes make the window fixed-size.
    EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "fixed border";
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(f.font().pointSize(), 8);
    EXPECT_EQ(f.font().families().value(0), "MS Sans Serif");

    struct Place {
        const char* name;
        QRect geometry;  // an empty size: only the place is given
    } places[] = {
        {"BitBtn1", {242, 289, 75, 25}},  {"BitBtn2", {330, 289, 75, 25}},
        {"BitBtn4", {330, 289, 75, 25}},  {"BitBtn3", {418, 289, 75, 25}},
        {"Panel2", {12, 278, 161, 46}},   {"Panel1", {16, 283, 160, 32}},
        {"Image1", {0, 0, 160, 32}},      {"Image3", {12, 16, 161, 225}},
        {"Image2", {12, 16, 161, 225}},   {"imgT1", {200, 43, 18, 18}},
        {"imgT2", {200, 71, 18, 18}},     {"imgT3", {200, 99, 18, 18}},
        {"imgT4", {200, 126, 18, 18}},    {"imgT5", {200, 154, 18, 18}},
        {"imgErr", {200, 43, 18, 18}},    {"imgDot", {202, 43, 14, 14}},
        {"labT1_1", {223, 45, 0, 0}},     {"labT1_2", {223, 45, 0, 0}},
        {"labT2_1", {223, 73, 0, 0}},     {"labT2_2", {223, 73, 0, 0}},
        {"labT3", {223, 101, 0, 0}},      {"labT4", {223, 128, 0, 0}},
        {"labT5_1", {223, 156, 0, 0}},    {"labT5_2", {223, 156, 0, 0}},
        {"GroupBox1", {201, 184, 284, 73}},
    };
    for (const Place& p : places) {
        auto* w = f.findChild<QWidget*>(p.name);
        ASSERT_TRUE(w) << p.name;
        // The label entries have zero width and height, which QRect treats as empty, so only their
        // position is checked; their size follows the text.
        if (p.geometry.isEmpty())
            EXPECT_EQ(w->pos(), p.geometry.topLeft()) << p.name;
        else
            EXPECT_EQ(w->geometry(), p.geometry) << p.name;
    }

    struct Text {
        const char* name;
        const char* text;
    } texts[] = {
        {"Label1", "Select the Update Method"},
        {"Label5", "1. Update Firmware from the Internet - Update the firmware from the Internet. "
                   "The updating will be done automatically."},
        {"Label6", "2. Update Firmware from the Disk - Specify the update firmware from the disk. "
                   "The updating will be done automatically."},
        {"Label7", "3. Download Firmware from the Internet - Download the firmware to a folder in "
                   "your computer."},
        {"Label2", "Update Procedure"},
        {"labT1_1", "Connecting to the ftp server"},
        {"labT1_2", "Retrieving available update information"},
        {"labT2_1", "Retrieving available update information"},
        {"labT2_2", "Installing files"},
        {"labT3", "Downloading files"},
        {"labT4", "Disconnecting from the ftp server"},
        {"labT5_1", "Installing files"},
        {"labT5_2", "Saving files to disk"},
        {"Label3", "0%"},
        {"Label4", "100%"},
        {"labProgress", ""},
    };
    for (const Text& t : texts) {
        auto* l = f.findChild<QLabel*>(t.name);
        ASSERT_TRUE(l) << t.name;
        EXPECT_EQ(l->text(), t.text) << t.name;
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << t.name;
    }
    for (QLabel* heading : {f.Label1, f.Label2}) {
        EXPECT_TRUE(heading->font().bold());
        EXPECT_EQ(heading->font().pointSize(), 10);
    }
    struct Button {
        QPushButton* button;
        const char* text;
        bool enabled, visible;
    } buttons[] = {
        {f.BitBtn1, "< &Back", false, true},      {f.BitBtn2, "&Next >", true, true},
        {f.BitBtn4, "&Finish", true, false},      {f.BitBtn3, "&Cancel", true, true},
        {f.btnProxy, "&Proxy Setup", true, false}, {f.btnDownload, "btnDownload", true, false},
        {f.bbtnStop, "&Stop", false, true},
    };
    for (const Button& b : buttons) {
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->isEnabled(), b.enabled) << b.text;
        // Checked against the parent, so the hidden state is read without the window being shown.
        EXPECT_EQ(b.button->isVisibleTo(b.button->parentWidget()), b.visible) << b.text;
    }
    // Finish is the default button even while hidden, which is why Enter reaches it once it is
    // shown.
    EXPECT_TRUE(f.BitBtn4->isDefault());
    EXPECT_EQ(f.GroupBox1->title(), "Download Progress");
    EXPECT_EQ(f.ProgressBar1->minimum(), 0);
    EXPECT_EQ(f.ProgressBar1->maximum(), 100);
    EXPECT_FALSE(f.ListViewRemote->isVisibleTo(f.TabSheet2));

    ASSERT_EQ(f.cbMethod->count(), 3);
    EXPECT_FALSE(f.cbMethod->isEditable());
    EXPECT_EQ(f.cbMethod->itemText(0), "Update Firmware from the Internet");
    EXPECT_EQ(f.cbMethod->itemText(1), "Update Firmware from the Disk");
    EXPECT_EQ(f.cbMethod->itemText(2), "Download Firmware from the Internet");
    EXPECT_EQ(f.cbMethod->currentIndex(), 0);
    EXPECT_TRUE(onPage1());
}

TEST_F(PagesTest, PicturesAndTheAnimatedMarker)
{
    TFormMain& f = create();
    EXPECT_EQ(f.Image3->pixmap().size(), QSize(161, 225));
    EXPECT_EQ(f.Image1->pixmap().size(), QSize(160, 32));
    QImage tick = f.imgT1->pixmap().toImage();
    EXPECT_EQ(tick.size(), QSize(18, 18));
    // The top-left pixel being fully transparent stands for the whole background.
    EXPECT_EQ(qAlpha(tick.pixel(0, 0)), 0) << "transparent background";
    EXPECT_EQ(f.imgErr->pixmap().size(), QSize(18, 18));
    EXPECT_EQ(f.imgDot->frameCount(), 6);
    EXPECT_TRUE(f.imgDot->animate()) << "animation switched on at creation";

    // The marker plays its six frames round and round while it is shown.
    choose(tw::MethodDownload);
    f.show();
    // Next with the download method reaches page 2, where the marker is shown and runs.
    f.BitBtn2Click();
    ASSERT_TRUE(f.imgDot->isVisible());
    std::set<int> seen;
    int wraps = 0, last = f.imgDot->currentFrame();
    QElapsedTimer clock;
    clock.start();
    // Until every frame was seen and the loop began again (a slow machine
    // only takes longer).
    while ((seen.size() < 6 || wraps < 1) && clock.elapsed() < 20000) {
        QTest::qWait(15);
        int now = f.imgDot->currentFrame();
        // A frame index lower than the previous one means the animation wrapped around toward
        // frame 0.
        if (now < last)
            ++wraps;
        last = now;
        seen.insert(now);
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_GE(wraps, 1);
    f.imgDot->hide();
    EXPECT_FALSE(f.imgDot->running()) << "a hidden marker does not run";
}

// Next for each method, with the AP search confirming an AP for 0 and 1.
TEST_F(PagesTest, NextStartsTheProcedureOfEachMethod)
{
    struct Case {
        int method;
        bool searches;       // runs the AP search (and clears the run's values)
        std::string labels;  // 1_1 1_2 2_1 2_2 3 4 5_1 5_2
        bool group;
        int connects;
    } cases[] = {
        {tw::MethodInternet, true, "10101110", true, 1},
        {tw::MethodDisk, true, "01010000", false, 0},
        {tw::MethodDownload, false, "10101101", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        searches = 0;
        // All six values are set to "1" before each case, so deletions done by Next can be
        // counted.
        writeAllValues();
        TestFormMain& f = create();
        searchGives(true);
        // Set before Next so that its reset to "0" is visible.
        f.CurApVersion = "13c";
        choose(c.method);
        // Only the disk method opens the dialog; the other methods leave this name unused.
        FileDialog::setNextFileName(QString::fromStdString(appDir + "/readme.zip"));
        f.BitBtn2Click();

        EXPECT_EQ(f.CurApVersion, "0");
        EXPECT_EQ(searches, c.searches ? 1 : 0);
        if (c.searches) {
            EXPECT_EQ(valuesAtSearch, 0) << "the run's values are deleted before the search";
            EXPECT_EQ(versionAtSearch, "0");
            EXPECT_EQ(searchAppDir, appDir);
        } else {
            // The download method deletes none of the four run values.
            EXPECT_EQ(runValuesPresent(), 4) << "the download method touches no value";
        }
        auto k = key();
        // LastUpdateVersion and ProxyEnable are not among the values Next deletes.
        EXPECT_EQ(k->readString(kavo::settings::kLastUpdateVersion), "1");
        EXPECT_EQ(k->readString(kavo::settings::kProxyEnable), "1");

        EXPECT_TRUE(onPage2());
        EXPECT_EQ(visibleRowLabels(f), c.labels);
        EXPECT_EQ(f.GroupBox1->isVisibleTo(f.TabSheet2), c.group);
        EXPECT_EQ(f.connects, c.connects);
        EXPECT_FALSE(f.BitBtn1->isEnabled());
        EXPECT_FALSE(f.BitBtn2->isEnabled());
        EXPECT_TRUE(f.BitBtn2->isVisibleTo(&f));
        EXPECT_FALSE(f.imgErr->isVisibleTo(f.TabSheet2));
        // For the disk method the marker shows only once the package has been installed.
        EXPECT_TRUE(f.imgDot->isVisibleTo(f.TabSheet2) == (c.method != tw::MethodDisk ||
                                                           f.installed.size() == 1));
        if (c.method == tw::MethodDisk) {
            // readme.zip: version text "eadm" sorts above the AP version "0".
            EXPECT_EQ(NewVersion, "eadm");
            // Row 1 is ticked and the marker has moved on to row 2 (y 73).
            EXPECT_EQ(visibleTicks(f), "10000");
            EXPECT_EQ(f.imgDot->y(), 73);
            ASSERT_EQ(f.installed.size(), 1u);
            EXPECT_EQ(f.installed[0], native(appDir + "/readme.zip"));
            EXPECT_TRUE(shown().empty()) << "no question when the package is newer";
            EXPECT_FALSE(f.BitBtn4->isVisibleTo(&f));
        } else {
            EXPECT_EQ(visibleTicks(f), "00000");
            EXPECT_EQ(f.imgDot->y(), 45) << "marker at row 1";
        }
        // Destroys the windows and clears the recorded messages so each case starts alone.
        form.reset();
        MessageBox::clearShown();
    }
}

// Next with the real AP search: a stand-in discovery program beside the
// wizard writes the table, the AP list opens over the main window, and its
// answer decides between page 2 and page 1.
TEST_F(PagesTest, NextShowsTheApListOverTheMainWindowAndItsAnswerDecides)
{
    // A helper program is copied beside the wizard under the discovery program's name; it writes
    // the AP table from the two environment variables set below.
    kavo::test::placeProgram("aptable_writer", appDir + "/Beaconry" + kavo::platform::kExeSuffix);
    ::setenv("KAVO_TEST_APIPADDRESS", "10.0.0.2,10.0.0.7", 1);
    ::setenv("KAVO_TEST_APVERSION", "1.3c,1.4", 1);
    struct Case {
        int method;
        bool ok;
        std::string labels;  // 1_1 1_2 2_1 2_2 3 4 5_1 5_2, on page 2
    } cases[] = {
        {tw::MethodInternet, true, "10101110"},
        {tw::MethodDisk, true, "01010000"},
        {tw::MethodInternet, false, ""},
        {tw::MethodDisk, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + (c.ok ? " OK" : " Cancel"));
        MessageBox::clearShown();
        FileDialog::clearShown();
        writeAllValues();
        TestFormMain& f = create();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        choose(c.method);
        if (c.method == tw::MethodDisk)
            FileDialog::setNextFileName(QString::fromStdString(appDir + "/a14.zip"));

        QRect dialogFrame;
        bool modal = false;
        // Runs when the AP list is shown: it records the frame and whether the list is the active
        // modal widget, then presses Return to accept the selected row or Escape to cancel.
        aplist_test::WhenShown probe(*FormAPList, [&](TFormAPList& d) {
            dialogFrame = d.frameGeometry();
            modal = QApplication::activeModalWidget() == &d;
            if (c.ok)
                QTest::keyClick(d.ListView1, Qt::Key_Return);
            else
                QTest::keyClick(d.ListView1, Qt::Key_Escape);
        });
        // The click runs the dialog modally and returns only after the probe has closed it.
        QTest::mouseClick(f.BitBtn2, Qt::LeftButton);

        ASSERT_TRUE(probe.shown);
        EXPECT_TRUE(modal);
        // Two rows, one for each address in the environment variable, with automatic search chosen
        // and row 0 selected.
        EXPECT_EQ(probe.seen.rows.size(), 2u);
        EXPECT_TRUE(probe.seen.automatic);
        EXPECT_EQ(probe.seen.selectedRow, 0);
        // Under wine without a window manager the AP list's frame is
        // reported narrower than its own client area, so the centring comes
        // out 1 px off each way there: that one check is wine's to pass.
        const QPoint offset = dialogFrame.center() - f.frameGeometry().center();
        if (!kavo::test::underWine()) {
            EXPECT_LE(offset.manhattanLength(), 1)
                << "centred on the main window, frame on frame: off by " << offset.x() << "," << offset.y();
        }
        EXPECT_TRUE(shown().empty());
        if (c.ok) {
            // The stored value carries its terminating zero: 8 characters plus one zero byte gives
            // 9.
            EXPECT_EQ(aplist_test::storedValue(kavo::settings::kIpAddress), std::string("10.0.0.2\0", 9));
            // Row 0's version "1.3c" arrives without its dot as "13c".
            EXPECT_EQ(f.CurApVersion, "13c");
            EXPECT_TRUE(onPage2());
            EXPECT_EQ(visibleRowLabels(f), c.labels);
            EXPECT_FALSE(f.BitBtn1->isEnabled());
            EXPECT_FALSE(f.BitBtn2->isEnabled());
            EXPECT_TRUE(f.BitBtn2->isVisible());
            EXPECT_FALSE(f.BitBtn4->isVisible());
            EXPECT_TRUE(f.imgDot->isVisible());
            EXPECT_EQ(f.GroupBox1->isVisible(), c.method == tw::MethodInternet);
            if (c.method == tw::MethodDisk) {
                // "14.z" sorts above the AP's "13c": installed without asking.
                EXPECT_EQ(NewVersion, "14.z");
                ASSERT_EQ(f.installed.size(), 1u);
                EXPECT_EQ(visibleTicks(f), "10000");
                EXPECT_EQ(f.imgDot->y(), 73);
            } else {
                EXPECT_EQ(f.connects, 1);
                EXPECT_EQ(visibleTicks(f), "00000");
                EXPECT_EQ(f.imgDot->y(), 45);
            }
        } else {
            EXPECT_EQ(aplist_test::storedValue(kavo::settings::kIpAddress), std::nullopt);
            EXPECT_EQ(f.CurApVersion, "0");
            EXPECT_TRUE(onPage1());
            EXPECT_FALSE(f.BitBtn1->isEnabled());
            EXPECT_TRUE(f.BitBtn2->isEnabled());
            EXPECT_TRUE(f.BitBtn2->isVisible());
            EXPECT_TRUE(FileDialog::shown().empty());
            EXPECT_EQ(f.connects, 0);
            EXPECT_TRUE(f.installed.empty());
        }
        // The table Beaconry left stays; the other values were deleted by Next.
        EXPECT_EQ(aplist_test::storedValue(kavo::settings::kApIpAddress), std::string("10.0.0.2,10.0.0.7\0", 18));
        EXPECT_EQ(aplist_test::storedValue(kavo::settings::kLastUpdate), std::nullopt);
        EXPECT_EQ(key()->readString(kavo::settings::kLastUpdateVersion), "1");
        form.reset();
    }
    ::unsetenv("KAVO_TEST_APIPADDRESS");
    ::unsetenv("KAVO_TEST_APVERSION");
}

TEST_F(PagesTest, ASearchWithoutAConfirmedApStaysOnPage1)
{
    for (int method : {tw::MethodInternet, tw::MethodDisk}) {
        writeAllValues();
        TestFormMain& f = create();
        searchGives(false);
        choose(method);
        f.BitBtn2Click();
        EXPECT_TRUE(onPage1());
        EXPECT_EQ(searches, 1);
        // The run's values are deleted before the search, even when the search confirms no AP.
        EXPECT_EQ(runValuesPresent(), 0);
        EXPECT_EQ(key()->readString(kavo::settings::kLastUpdateVersion), "1");
        EXPECT_TRUE(f.BitBtn2->isEnabled());
        EXPECT_FALSE(f.BitBtn1->isEnabled());
        EXPECT_TRUE(FileDialog::shown().empty());
        EXPECT_EQ(f.connects, 0);
        form.reset();
        searches = 0;
    }
}

// While another upgrade works on a package, Next says so for every method
// and the wizard stays on page 1; once it has ended, Next goes on, and the
// wizard then holds the lock itself.
TEST_F(PagesTest, AnotherUpgradesPackageWorkKeepsTheWizardOnPage1)
{
    using kavo::platform::PackageWorkLock;
    PackageWorkLock other;
    // The test takes the lock first, so the wizard's attempt finds it busy.
    ASSERT_EQ(other.take(), PackageWorkLock::State::Held) << other.message();
    for (int method : {tw::MethodInternet, tw::MethodDisk, tw::MethodDownload}) {
        SCOPED_TRACE(method);
        MessageBox::clearShown();
        writeAllValues();
        TestFormMain& f = create();
        searchGives(true);
        choose(method);
        f.BitBtn2Click();
        EXPECT_TRUE(onPage1());
        // The busy check comes before the search, so the search never runs and no value is
        // deleted.
        EXPECT_EQ(searches, 0);
        EXPECT_EQ(runValuesPresent(), 4) << "nothing else changes";
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].text, QString::fromLatin1(kavo::platform::kPackageWorkBusy));
        EXPECT_EQ(shown()[0].icon, Icon::Error);
        form.reset();
    }
    other.release();
    TestFormMain& f = create();
    searchGives(true);
    choose(tw::MethodDisk);
    FileDialog::setNextFileName(QString());
    f.BitBtn2Click();
    EXPECT_EQ(searches, 1);
    // Busy while the wizard holds the lock, from this Next until its windows are destroyed.
    EXPECT_EQ(other.take(), PackageWorkLock::State::Busy) << "the wizard holds it to its end";
    form.reset();
    // Destroying the windows releases the lock, so the test can take it again.
    EXPECT_EQ(other.take(), PackageWorkLock::State::Held);
}

TEST_F(PagesTest, TheApManagementProgramBlocksOnlyTheUpdateMethods)
{
    // The fake window list makes the management program look open.
    fake.windowTitles = {"KAVO Marlin"};
    for (int method : {tw::MethodInternet, tw::MethodDisk, tw::MethodDownload}) {
        SCOPED_TRACE(method);
        MessageBox::clearShown();
        writeAllValues();
        TestFormMain& f = create();
        searchGives(true);
        choose(method);
        f.BitBtn2Click();
        // The download method does not check for the management program.
        if (method == tw::MethodDownload) {
            EXPECT_TRUE(onPage2());
            EXPECT_TRUE(shown().empty());
        } else {
            EXPECT_TRUE(onPage1());
            EXPECT_EQ(searches, 0);
            EXPECT_EQ(runValuesPresent(), 4) << "nothing else changes";
            ASSERT_EQ(shown().size(), 1u);
            EXPECT_EQ(shown()[0].text, "Please close KAVO Marlin program before running the Tidewell.");
            EXPECT_EQ(shown()[0].icon, Icon::Error);
            EXPECT_TRUE(shown()[0].caption.isEmpty());
        }
        form.reset();
    }
    // The title must match exactly.
    fake.windowTitles = {"KAVO Marlin 2", "kavo marlin"};
    TestFormMain& f = create();
    // The search fails so the wizard stays on page 1; what matters is that the search was reached
    // and no message appeared.
    searchGives(false);
    MessageBox::clearShown();
    f.BitBtn2Click();
    EXPECT_EQ(searches, 1);
    EXPECT_TRUE(shown().empty());
}

TEST_F(PagesTest, DiskMethodOpenDialogCancelledReturnsToPage1)
{
    TestFormMain& f = create();
    searchGives(true);
    choose(tw::MethodDisk);
    FileDialog::setNextFileName(QString());
    f.BitBtn2Click();
    ASSERT_EQ(FileDialog::shown().size(), 1u);
    EXPECT_EQ(FileDialog::shown()[0].kind, kavo::ui::FileDialogRecord::Open);
    EXPECT_EQ(FileDialog::shown()[0].caption, "Open Updating File");
    // No starting folder is passed to the dialog.
    EXPECT_TRUE(FileDialog::shown()[0].folder.isEmpty());
    EXPECT_EQ(FileDialog::shown()[0].filter, "ZIP Files (*.ZIP) (*.zip)");
    EXPECT_TRUE(onPage1());
    EXPECT_FALSE(f.BitBtn1->isEnabled());
    EXPECT_TRUE(f.BitBtn2->isEnabled());
    EXPECT_TRUE(f.installed.empty());
}

TEST_F(PagesTest, DiskMethodNameWithoutLowercaseAIsInvalid)
{
    TestFormMain& f = create();
    searchGives(true);
    choose(tw::MethodDisk);
    // The folder has an "a"; only the file name counts.
    FileDialog::setNextFileName(QString::fromStdString(appDir + "/B1305.ZIP"));
    // Next runs the search and shows the open dialog, which returns the name set above.
    f.BitBtn2Click();
    EXPECT_TRUE(onPage2());
    EXPECT_TRUE(f.imgErr->isVisibleTo(f.TabSheet2));
    // y 43 is row 1's tick position.
    EXPECT_EQ(f.imgErr->y(), 43) << "cross at row 1";
    EXPECT_FALSE(f.imgDot->isVisibleTo(f.TabSheet2));
    EXPECT_EQ(visibleTicks(f), "00000");
    // Back is enabled so the user can leave the error.
    EXPECT_TRUE(f.BitBtn1->isEnabled());
    EXPECT_FALSE(f.BitBtn2->isEnabled());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "The update file is invalid.");
    EXPECT_EQ(shown()[0].icon, Icon::Error);
    EXPECT_TRUE(shown()[0].caption.isEmpty());
    EXPECT_TRUE(f.installed.empty());

    // Back leads to page 1 again.
    f.BitBtn1Click();
    EXPECT_TRUE(onPage1());
    EXPECT_FALSE(f.BitBtn1->isEnabled());
}

TEST_F(PagesTest, DiskMethodVersionNotNewerAsksWhetherToContinue)
{
    struct Case {
        const char* file;
        const char* apVersion;
        Answer answer;
    } cases[] = {
        {"a13c0.zip", "13C0", Answer::No},   // equal, case ignored
        {"a13c0.zip", "13C0", Answer::Yes},
        {"a1305.zip", "13c", Answer::No},    // 1305 sorts below 13c
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MessageBox::clearShown();
        // The beeps are cleared so each case counts only its own.
        fake.beeps.clear();
        TestFormMain& f = create();
        searchGives(true, c.apVersion);
        choose(tw::MethodDisk);
        f.show();
        FileDialog::setNextFileName(QString::fromStdString(appDir + "/" + c.file));
        MessageBox::setNextAnswer(c.answer);
        f.BitBtn2Click();

        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].text, "You already have the most recent files.\n\nContinue update?");
        EXPECT_EQ(shown()[0].icon, Icon::Information);
        EXPECT_EQ(shown()[0].buttons, Buttons::YesNo);
        EXPECT_EQ(shown()[0].caption, "Information");
        ASSERT_EQ(fake.beeps.size(), 1u);
        // The question beep comes with the Yes/No box.
        EXPECT_EQ(fake.beeps[0], kavo::platform::Beep::Question);
        if (c.answer == Answer::Yes) {
            ASSERT_EQ(f.installed.size(), 1u);
            EXPECT_EQ(f.installed[0], native(appDir + "/" + c.file));
        } else {
            // Finished: marker hidden, rows 1 and 2 ticked, Finish offered.
            EXPECT_TRUE(f.installed.empty());
            EXPECT_FALSE(f.imgDot->isVisibleTo(f.TabSheet2));
            EXPECT_EQ(visibleTicks(f), "11000");
            EXPECT_TRUE(f.BitBtn1->isEnabled());
            EXPECT_FALSE(f.BitBtn2->isVisibleTo(&f));
            EXPECT_TRUE(f.BitBtn4->isVisibleTo(&f));
            // Finish takes the focus, so Enter presses it.
            EXPECT_EQ(f.focusWidget(), f.BitBtn4);
            // Reaching Finished with No disconnects once.
            EXPECT_EQ(f.disconnects, 1);
        }
        form.reset();
    }
}

TEST_F(PagesTest, BackFromTheFinishedStateClearsDownloaded)
{
    TestFormMain& f = create();
    choose(tw::MethodDownload);
    f.BitBtn2Click();
    // Downloaded is set directly, as if a transfer had completed.
    Downloaded = true;
    // Back is enabled by hand because this state was reached without the procedure enabling it.
    f.BitBtn1->setEnabled(true);
    f.BitBtn1Click();
    EXPECT_TRUE(onPage1());
    EXPECT_FALSE(Downloaded);
    EXPECT_TRUE(f.BitBtn2->isVisibleTo(&f));
    EXPECT_TRUE(f.BitBtn2->isEnabled());
    EXPECT_FALSE(f.BitBtn4->isVisibleTo(&f));

    // Next on page 2 only resets the AP version.
    f.StartProcedure();
    f.CurApVersion = "13c";
    f.BitBtn2Click();
    EXPECT_EQ(f.CurApVersion, "0");
    EXPECT_TRUE(onPage2());
    // Two connects: one from the first Next and one from this one.
    EXPECT_EQ(f.connects, 2);
}

TEST_F(PagesTest, IndicatorOperations)
{
    TestFormMain& f = create();
    f.StartProcedure();
    EXPECT_EQ(f.imgDot->y(), 45);
    for (int row = 1; row <= 5; ++row) {
        f.MarkerToRow(row);
        // The marker is 14 px square and sits 2 px right of and below the 18 px tick of its row:
        // the ticks are at y 43, 71, 99, 126, 154, the marker at 45, 73, 101, 128, 156.
        EXPECT_EQ(f.imgDot->y(), std::vector<int>({45, 73, 101, 128, 156})[row - 1]);
        EXPECT_EQ(f.imgDot->x(), 202);
        f.TickRow(row);
    }
    EXPECT_EQ(visibleTicks(f), "11111");
    // The cross takes row 4's tick position and the marker is hidden.
    f.CrossAtRow(4);
    EXPECT_EQ(f.imgErr->pos(), QPoint(200, 126));
    EXPECT_FALSE(f.imgDot->isVisibleTo(f.TabSheet2));

    // A new procedure hides ticks and cross and puts the marker back.
    f.StartProcedure();
    EXPECT_EQ(visibleTicks(f), "00000");
    EXPECT_FALSE(f.imgErr->isVisibleTo(f.TabSheet2));
    f.MarkerToRow(3);
    // The marker is at row 3 (202,101), so the cross lands at the tick position (200,101).
    f.CrossAtMarker();
    EXPECT_EQ(f.imgErr->pos(), QPoint(200, 101));
    EXPECT_FALSE(f.imgDot->isVisibleTo(f.TabSheet2));

    f.labProgress->setText("5 bytes of 10 received");
    f.ProgressBar1->setValue(50);
    f.ListViewRemote->addItem("a1305.zip");
    // A new procedure also clears the progress text, the bar and the remote list.
    f.StartProcedure();
    EXPECT_TRUE(f.labProgress->text().isEmpty());
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    EXPECT_EQ(f.ListViewRemote->count(), 0);
}

TEST_F(PagesTest, CancelClosesTheWindowAndStopsARunningTransfer)
{
    TestFormMain& f = create();
    f.show();
    choose(tw::MethodDownload);
    f.BitBtn2Click();
    // An enabled Stop stands for a running transfer.
    f.bbtnStop->setEnabled(true);  // a transfer is running
    f.BitBtn3Click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.bbtnStop->isEnabled());
    // Cancel only stops and hides the window; the page stays as it was.
    EXPECT_TRUE(onPage2()) << "only stopped and closed";

    f.show();
    f.BitBtn3Click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(onPage1());
}

TEST_F(PagesTest, EscPressesCancelAndEnterPressesFinishOrTheFocusedButton)
{
    TestFormMain& f = create();
    f.show();
    // Key events go to the active window, so it is made active before the first key.
    QApplication::setActiveWindow(&f);
    f.cbMethod->setFocus();
    QTest::keyClick(f.cbMethod, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible()) << "Esc on page 1";

    // Enter on page 1 does nothing while no button has the focus.
    f.show();
    f.cbMethod->setFocus();
    // Finish is the default but hidden, and no button has the focus, so Return does nothing.
    QTest::keyClick(f.cbMethod, Qt::Key_Return);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(onPage1());

    // The finished state: Finish has the focus and takes Enter.
    runDiskMethodToFinished();
    ASSERT_TRUE(f.BitBtn4->isVisible());
    f.BitBtn1->setFocus();
    // The focused button takes Enter in preference to the default Finish.
    QTest::keyClick(f.BitBtn1, Qt::Key_Return);
    EXPECT_TRUE(onPage1()) << "the focused Back takes Enter";
    EXPECT_TRUE(f.isVisible());

    runDiskMethodToFinished();
    ASSERT_EQ(f.focusWidget(), f.BitBtn4);
    // Key_Enter is the keypad key, checked alongside Return.
    QTest::keyClick(f.BitBtn4, Qt::Key_Enter);
    EXPECT_FALSE(f.isVisible()) << "Finish closes the wizard";

    // Esc in the procedure's finished state, with the focus on page 2.
    f.show();
    runDiskMethodToFinished();
    // Sent to the window itself, with the focus somewhere on page 2.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible());
}

// A button that had the focus and is then disabled or hidden by a page
// switch must not hand the focus on to Cancel: Enter would then end the
// wizard. Each step is done with the mouse, as a user does.
TEST_F(PagesTest, EnterAfterAPageSwitchDoesNotCancel)
{
    TestFormMain& f = create();
    f.show();
    QApplication::setActiveWindow(&f);
    // Without an active window the key events below would not reach the focus widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    auto enter = [&f] {
        // Sends Return to the focused widget, or to the window when nothing has the focus.
        QWidget* target = f.focusWidget() ? f.focusWidget() : &f;
        QTest::keyClick(target, Qt::Key_Return);
    };

    // Next (download method): Next is disabled on page 2.
    choose(tw::MethodDownload);
    QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
    ASSERT_TRUE(onPage2());
    // The focus must not have moved to Cancel when Next was disabled.
    EXPECT_NE(f.focusWidget(), f.BitBtn3);
    enter();
    EXPECT_TRUE(f.isVisible()) << "Enter on page 2 while no button is usable";
    EXPECT_TRUE(onPage2());

    // Next (disk method, not newer, No): Finished; Back with the mouse.
    f.ShowMethodPage();
    runDiskMethodToFinished();
    ASSERT_TRUE(f.BitBtn4->isVisible());
    QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(onPage1());
    EXPECT_NE(f.focusWidget(), f.BitBtn3);
    enter();
    EXPECT_TRUE(f.isVisible()) << "Enter on page 1 after Back";

    // Esc still cancels.
    QTest::keyClick(f.focusWidget() ? f.focusWidget() : &f, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible());
}

// Moves the pointer over `w` and waits until `w` has had the move: on
// Windows the system delivers it later, from the pointer's new place.
bool moveOver(QWidget* w, QPoint pos)
{
    // Counts mouse-move events for the widget. Returning false lets each event through unchanged.
    struct Moves : QObject {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            seen += e->type() == QEvent::MouseMove;
            return false;
        }
    } moves;
    w->installEventFilter(&moves);
    QTest::mouseMove(w, pos);
    // Waits up to 5 seconds for the first move to arrive; false means none came.
    const bool arrived = kavo::test::waitUntil([&] { return moves.seen > 0; }, 5000);
    w->removeEventFilter(&moves);
    return arrived;
}

TEST_F(PagesTest, PointerOverCancelAndOverPage2)
{
    TestFormMain& f = create();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.StartProcedure();
    ASSERT_FALSE(QGuiApplication::overrideCursor());

    ASSERT_TRUE(moveOver(f.TabSheet2, QPoint(100, 250)));
    EXPECT_FALSE(QGuiApplication::overrideCursor()) << "not busy: nothing changes";

    Busy = true;
    // HourGlass sets an application-wide override cursor while Busy is set.
    TFormMain::SetPointer(TFormMain::Pointer::HourGlass);
    ASSERT_TRUE(moveOver(f.BitBtn3, QPoint(10, 10)));
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    // Over Cancel the arrow is shown while busy, so Cancel still looks usable.
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    ASSERT_TRUE(moveOver(f.TabSheet2, QPoint(100, 250)));
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    Busy = false;
    TFormMain::SetPointer(TFormMain::Pointer::Default);
    // Setting the default pointer removes the override cursor altogether.
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

#ifdef _WIN32
// The visible window of this thread with this caption, waited for; null when none came.
HWND threadWindow(const QString& caption)
{
    struct Search {
        std::wstring caption;
        HWND found = nullptr;
    } search{caption.toStdWString()};
    kavo::test::waitUntil(
        [&] {
            // Walks the top-level windows of the calling thread; returning FALSE from the callback
            // stops the walk once a match is found.
            EnumThreadWindows(
                GetCurrentThreadId(),
                [](HWND w, LPARAM p) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(p);
                    // 256 wide characters: a longer caption is cut off and so cannot match.
                    wchar_t text[256] = {};
                    GetWindowTextW(w, text, 256);
                    if (IsWindowVisible(w) && s->caption == text)
                        s->found = w;
                    return !s->found;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        10000);
    // Null when no window appeared within 10 seconds.
    return search.found;
}

// The first window below `parent` of this class (and control id, unless -1).
HWND descendant(HWND parent, const wchar_t* cls, int id = -1)
{
    struct Search {
        const wchar_t* cls;
        int id;
        HWND found = nullptr;
    } search{cls, id};
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            wchar_t name[64] = {};
            GetClassNameW(w, name, 64);
            // An id of -1 accepts any control id; otherwise both the class and the id must match.
            if (std::wstring(name) == s->cls && (s->id < 0 || GetDlgCtrlID(w) == s->id))
                s->found = w;
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The items of the system's open dialog with this caption: its file type box
// (control cmb1) and the names its list of files shows once it is filled.
// Cancels the dialog.
void nativeOpenDialogContents(const QString& caption, QStringList& filters, QStringList& files)
{
    HWND dialog = threadWindow(caption);
    ASSERT_TRUE(dialog) << "no dialog \"" << caption.toStdString() << "\"";
    // 0x470 is the standard id of the dialog's file type combo box (cmb1).
    HWND combo = descendant(dialog, L"ComboBox", 0x470);
    ASSERT_TRUE(combo);
    for (LRESULT i = 0, n = SendMessageW(combo, CB_GETCOUNT, 0, 0); i < n; ++i) {
        // One extra character for the terminating zero that CB_GETLBTEXT writes.
        std::wstring text(std::size_t(SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(i), 0)) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
        filters << QString::fromWCharArray(text.c_str());
    }
    HWND list = descendant(dialog, L"SysListView32");
    ASSERT_TRUE(list);
    // The folder is read in the background.
    kavo::test::waitUntil([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0; }, 5000);
    QTest::qWait(300);
    for (LRESULT i = 0, n = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); i < n; ++i) {
        wchar_t text[MAX_PATH] = {};
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = text;
        item.cchTextMax = MAX_PATH;
        SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        files << QString::fromWCharArray(text);
    }
    // Posted rather than sent, so this call returns while the dialog's own loop handles the
    // cancel.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}
#endif

// The real open dialog names the filter by its description alone, as the
// filter text gives it; the pattern still chooses the files.
TEST_F(PagesTest, TheOpenDialogShowsTheFiltersDescriptionOnly)
{
    // A local environment that shadows the fixture's one, so the package folder holds only these
    // three files.
    kavo::test::IsolatedEnv env;
    for (const char* name : {"a.zip", "B.ZIP", "c.txt"})
        env.writeFile(std::string("pkgs/") + name, "x");
    const QString folder = QString::fromStdString(env.root() + "/pkgs");
    QStringList filters, files;
    // A zero-delay timer fires once the dialog's modal loop is running.
    QTimer::singleShot(0, [&] {
#ifdef _WIN32
        // Windows' own dialog: its file type box and its list of files.
        nativeOpenDialogContents(QString::fromLatin1(tw::kOpenDialogTitle), filters, files);
#else
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Without a modal file dialog the lists stay empty and the filter check fails.
        if (!dialog)
            return;
        // These object names belong to Qt's own file dialog widgets.
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        for (int i = 0; combo && i < combo->count(); ++i)
            filters << combo->itemText(i);
        QTest::qWait(300);  // the folder is read in the background
        auto* list = dialog->findChild<QListView*>("listView");
        for (int i = 0; list && i < list->model()->rowCount(list->rootIndex()); ++i)
            files << list->model()->index(i, 0, list->rootIndex()).data().toString();
        dialog->reject();
#endif
    });
    // Test mode is switched off so the real dialog appears, and switched on again right after.
    MessageBox::setTestMode(false);
    const QString chosen = FileDialog::getOpenFileName(nullptr, QString::fromLatin1(tw::kOpenDialogTitle), folder,
                                                       tw::QtFileFilter(QString::fromLatin1(tw::kZipFilter)));
    MessageBox::setTestMode(true);
    EXPECT_TRUE(chosen.isEmpty());
    // The filter text "ZIP Files (*.ZIP) (*.zip)" shows as "ZIP Files (*.ZIP)": the final
    // parenthesis is the pattern, and only the description is displayed.
    EXPECT_EQ(filters, QStringList{"ZIP Files (*.ZIP)"});
    files.sort();
#ifdef _WIN32
    // Explorer may hide the extension of a known file type.
    EXPECT_TRUE(files == (QStringList{"B.ZIP", "a.zip"}) || files == (QStringList{"B", "a"}))
        << files.join(u',').toStdString();
#else
    // c.txt is left out by the pattern, while both cases of the .zip extension are listed.
    EXPECT_EQ(files, (QStringList{"B.ZIP", "a.zip"}));
#endif
}

}  // namespace
