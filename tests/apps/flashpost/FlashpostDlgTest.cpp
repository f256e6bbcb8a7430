// The upgrade dialog: its window, start-up from the shared key and the list
// file, and every outcome in the status line, against ap-sim on loopback.
#include "apps/flashpost/AboutDlg.h"
#include "apps/flashpost/DialogUnits.h"
#include "tests/support/FakeServices.h"
#include "platform/ui/MessageBox.h"
#include "common/PathText.h"
#include "tests/apps/flashpost/UploaderTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cctype>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "common/Win32.h"

#include <winioctl.h>
#endif

namespace {

// Makes the file `size` bytes long without writing them (a sparse file).
// On Windows std::filesystem::resize_file of this build refuses such sizes
// ("File too large").
void makeSparse(const std::string& path, std::uintmax_t size)
{
#ifdef _WIN32
    HANDLE file = CreateFileW(kavo::wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    ASSERT_TRUE(sized) << path << ": error " << GetLastError();
#else
    std::filesystem::resize_file(kavo::pathFromUtf8(path), size);
#endif
}

using namespace uptest;

QString sha256(const std::string& s)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Sha256).toHex());
}

class FlashpostDlgTest : public ::testing::Test {
protected:
    void SetUp() override { kavo::ui::MessageBox::clearShown(); }
    void TearDown() override { kavo::ui::MessageBox::clearShown(); }
    // A firmware file named by a one-line list, and the AP's address.
    std::string prepare(std::size_t size, const std::string& name = "pkg/fw.bin")
    {
        std::string bytes = randomBytes(size, 11);
        s.install(name, bytes);
        s.setAddress("127.0.0.1");
        return bytes;
    }
    Scene s;
};

TEST_F(FlashpostDlgTest, TheWindowFollowsTemplate102)
{
    Dialog d(fastParams(9));
    CFlashpostDlg& w = d.dlg();
    EXPECT_EQ(w.windowTitle(), " Upgrade AP firmware message");
    DialogUnits du(w.font());
    // As tall as the template; as wide, or as wide as the line under the status needs.
    EXPECT_EQ(w.height(), du.size(236, 63).height());
    EXPECT_GE(w.width(), du.size(236, 63).width());
    struct Control {
        const char* name;
        const char* text;
        int x, y, cx, cy;
        bool visible;
    };
    const Control controls[] = {
        {"IDCANCEL", "OK", 86, 37, 65, 16, true},
        {"IDOK", "Download image", 4, 30, 65, 16, false},
        {"1004", "Download settings", 4, 43, 65, 16, false},
        {"1000", "", 159, 44, 52, 14, false},
        {"1001", "", 158, 37, 52, 14, false},
        {"1003", "...", 213, 40, 14, 15, false},
        {"1002", "", 33, 16, 193, 12, true},
    };
    w.show();
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* widget = w.findChild<QWidget*>(c.name);
        ASSERT_TRUE(widget);
        EXPECT_EQ(widget->geometry(), du.rect(c.x, c.y, c.cx, c.cy));
        EXPECT_EQ(widget->isVisible(), c.visible);
        if (auto* b = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(b->text(), c.text);
        }
        // Every control lies inside the client area: nothing is clipped.
        EXPECT_TRUE(w.rect().contains(widget->geometry()));
    }
    auto* icon = w.findChild<QLabel*>("1007");
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->isVisible());
    EXPECT_EQ(icon->pos(), QPoint(du.x(6), du.y(11)));
    EXPECT_TRUE(w.findChild<QLineEdit*>("1002")->isReadOnly());
    // The line that names the AP: under the status, above "OK", whole.
    auto* line = w.findChild<QLabel*>("1008");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    const QRect status = w.findChild<QWidget*>("1002")->geometry();
    EXPECT_GT(line->geometry().top(), status.bottom());
    EXPECT_LT(line->geometry().bottom(), w.findChild<QWidget*>("IDCANCEL")->geometry().top());
    EXPECT_EQ(line->geometry().left(), status.left());
    EXPECT_GE(line->height(), line->fontMetrics().height());
    EXPECT_TRUE(w.rect().contains(line->geometry()));
    const QString longest = "Check that the AP at 255.255.255.255 is on and on this PC's network.";
    EXPECT_GE(line->contentsRect().width(), line->fontMetrics().horizontalAdvance(longest));
}

TEST_F(FlashpostDlgTest, TheAboutItemOpensTheAboutBox)
{
    Dialog d(fastParams(9));
    d.init();
#ifdef _WIN32
    // On Windows the item is in the dialog's system menu.
    const auto hwnd = reinterpret_cast<HWND>(d->winId());
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    ASSERT_TRUE(menu);
    char item[64] = {};
    GetMenuStringA(menu, CFlashpostDlg::kIdAboutBox, item, sizeof item, MF_BYCOMMAND);
    EXPECT_STREQ(item, "&About Flashpost...");
#else
    auto* about = d->findChild<QAction*>("aboutAction");
    ASSERT_TRUE(about);
    EXPECT_EQ(about->text(), "&About Flashpost...");
    EXPECT_EQ(d->contextMenuPolicy(), Qt::ActionsContextMenu);
#endif
    QString title, version;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            version = box->findChild<QLabel*>("version")->text();
            box->accept();
        }
    });
#ifdef _WIN32
    SendMessageA(hwnd, WM_SYSCOMMAND, CFlashpostDlg::kIdAboutBox, 0);
#else
    about->trigger();
#endif
    EXPECT_EQ(title, "About Flashpost");
    EXPECT_EQ(version, "Flashpost Version 1.3");
}

TEST_F(FlashpostDlgTest, AnUploadShowsEachStageAndRecordsCompletionOnlyAfterTheFlashWait)
{
    const std::string bytes = prepare(1500);
    ApSim sim({"--delay", "300"});
    TftpParams p = fastParams(sim.port());
    p.requestPeriodMs = p.blockPeriodMs = 1500;  // no retransmission: every reply comes 300 ms late
    p.flashWaitMs = 800;
    Dialog d(p);
    d.init();
    // Until the first ACK: " Please wait... ", busy.
    spin(150);
    EXPECT_EQ(d->statusText(), kWait);
    EXPECT_FALSE(d.iconShown());
    EXPECT_FALSE(d.okEnabled());
    ASSERT_TRUE(d.waitForStatus(kInProgress, 3000));
    EXPECT_FALSE(d.iconShown());
    EXPECT_FALSE(d.okEnabled());
    ASSERT_TRUE(d.waitForStatus(kFlashing, 5000));
    EXPECT_FALSE(s.lastUpdate()) << "written before the flash wait ended";
    const QJsonObject report = sim.report(false);
    ASSERT_TRUE(d.waitForStatus(kCompleted, 3000));
    EXPECT_FALSE(d.iconShown());
    EXPECT_TRUE(d.okEnabled());
    EXPECT_TRUE(d.okHasFocus());
    auto last = s.lastUpdate();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data, (std::vector<std::uint8_t>{'1', 0, 0, 0}));
    EXPECT_EQ(d.texts(), (QStringList{kWait, kInProgress, kFlashing, kCompleted}));

    EXPECT_TRUE(report.value("valid").toBool()) << QJsonDocument(report).toJson().toStdString();
    EXPECT_EQ(report.value("name").toString(), "atbrfirm.bin");
    EXPECT_EQ(report.value("blocks").toInt(), 3);
    EXPECT_EQ(report.value("sha256").toString(), sha256(bytes));
    EXPECT_EQ(sim.image(), bytes);
}

// "OK" carries the cancel command, and so do Esc and the close box: while
// "OK" is disabled (request, data and flash wait) they only beep, so the
// transfer and its completion record cannot be cut off.
TEST_F(FlashpostDlgTest, EscAndTheCloseBoxEndTheDialogOnlyWhileOkIsEnabled)
{
    prepare(700);  // two blocks
    ScriptedAp ap;
    ap.autoAck = false;
    TftpParams p = fastParams(ap.port());
    p.requestPeriodMs = p.blockPeriodMs = 5000;
    p.flashWaitMs = 1000;
    kavo::platform::FakeServices fake;
    kavo::platform::ScopedServices scoped(fake);
    Dialog d(p);
    d.init();
    auto tryToEnd = [&](const char* phase) {
        SCOPED_TRACE(phase);
        EXPECT_FALSE(d.okEnabled());
        QTest::keyClick(&d.dlg(), Qt::Key_Escape);
        d->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(d->isVisible());
    };
    ASSERT_TRUE(ap.waitForCount(1, 3000));
    tryToEnd("write request");
    ap.ack(0);
    ASSERT_TRUE(waitUntil([&] { return ap.dataCount() == 1; }, 3000));
    tryToEnd("data");
    ap.ack(1);
    ASSERT_TRUE(waitUntil([&] { return ap.dataCount() == 2; }, 3000));
    ap.ack(2);
    ASSERT_TRUE(d.waitForStatus(kFlashing, 3000));
    tryToEnd("flash wait");
    EXPECT_EQ(fake.beeps.size(), 6u);  // each refused attempt beeps

    ASSERT_TRUE(d.waitForStatus(kCompleted, 3000)) << d.texts().join('|').toStdString();
    EXPECT_TRUE(s.lastUpdate());
    // With "OK" enabled, Esc ends the dialog, and so does the close box.
    QTest::keyClick(&d.dlg(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
    d->show();
    QCoreApplication::processEvents();
    d->close();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(fake.beeps.size(), 6u);
}

TEST_F(FlashpostDlgTest, TheLastLineOfTheListNamesTheFileAndACfgFileStillGoesAsTheImage)
{
    s.writeFirmware("pkg/first.bin", randomBytes(600, 1));
    const std::string cfg = randomBytes(900, 2);
    s.writeFirmware("pkg/oem.cfg", cfg);
    s.writeList("pkg\\first.bin $123\r\n" + listLine("pkg/oem.cfg", cfg));
    s.setAddress("127.0.0.1");
    ApSim sim;
    Dialog d(fastParams(sim.port()));
    d.init();
    EXPECT_FALSE(d->m_btnImage->isEnabled());
    EXPECT_TRUE(d->m_btnSettings->isEnabled());
#ifdef _WIN32
    EXPECT_EQ(d->m_edtFile->text().toStdString(), kavo::platform::tempFolder() + "pkg\\oem.cfg");
#else
    EXPECT_EQ(d->m_edtFile->text().toStdString(), s.env.tempFolder() + "pkg/oem.cfg");
#endif
    ASSERT_TRUE(d.waitForStatus(kCompleted, 10000)) << d.texts().join('|').toStdString();
    const QJsonObject report = sim.report(true);
    EXPECT_TRUE(report.value("valid").toBool());
    EXPECT_EQ(report.value("name").toString(), "atbrfirm.bin");
    EXPECT_EQ(sim.image(), cfg);
}

// A list written where names are found without regard to case names the
// file in another case: the file on disk is uploaded.
TEST_F(FlashpostDlgTest, ListNamesAreFoundWithoutRegardToCase)
{
    const std::string firmware = randomBytes(700, 3);
    s.writeFirmware("a1400/fw.bin", firmware);
    s.writeList(listLine("A1400\\FW.BIN", firmware));
    s.setAddress("127.0.0.1");
    ApSim sim;
    Dialog d(fastParams(sim.port()));
    d.init();
    // The file as found on disk, with this platform's separators.
    EXPECT_EQ(d->m_edtFile->text(), QDir::toNativeSeparators(QString::fromStdString(s.env.tempFolder() + "a1400/fw.bin")));
    ASSERT_TRUE(d.waitForStatus(kCompleted, 10000)) << d.texts().join('|').toStdString();
    EXPECT_EQ(sim.image(), firmware);
}

// A temporary folder named as users name theirs (it lies in the profile on
// Windows): the list and the firmware are found there and the firmware
// goes to the AP byte for byte.
TEST_F(FlashpostDlgTest, TheFirmwareIsFoundInATemporaryFolderOfAnyName)
{
    s.setAddress("127.0.0.1");
    for (const char* name : {"Zo\xc3\xab", "\xc5\xa0imon", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "\xe5\xbc\xa0\xe4\xbc\x9f",
                             "Mary O'Neil"}) {
        SCOPED_TRACE(name);
        const std::string relative = std::string(name) + "/";
        const std::string firmware = randomBytes(700, 5);
        s.env.writeFile(relative + "a1400/fw.bin", firmware);
        s.env.writeFile(relative + "APfirmware.txt", listLine("a1400/fw.bin", firmware));
        std::string temp = s.env.root() + "/" + relative;
#ifdef _WIN32
        std::replace(temp.begin(), temp.end(), '/', '\\');
        ::setenv("TMP", temp.c_str(), 1);
        ::setenv("TEMP", temp.c_str(), 1);
#endif
        ::setenv("TMPDIR", temp.c_str(), 1);
        ASSERT_EQ(kavo::platform::tempFolder(), temp);
        ApSim sim;
        Dialog d(fastParams(sim.port()));
        d.init();
        EXPECT_EQ(d->m_edtFile->text(), QDir::toNativeSeparators(QString::fromUtf8(temp + "a1400/fw.bin")));
        ASSERT_TRUE(d.waitForStatus(kCompleted, 10000)) << d.texts().join('|').toStdString();
        EXPECT_EQ(sim.image(), firmware);
    }
}

// A list that ends in Ctrl-Z (old Windows editors) ends there: what comes
// after it is no line, so the last line before it names the file, as the
// wizard read it.
TEST_F(FlashpostDlgTest, AListEndsAtCtrlZ)
{
    const std::string firmware = randomBytes(700, 4);
    s.writeFirmware("a1400/fw.bin", firmware);
    s.writeList(listLine("a1400\\fw.bin", firmware) + "\x1A" + "a1400\\gone.bin $0\r\n");
    s.setAddress("127.0.0.1");
    ApSim sim;
    Dialog d(fastParams(sim.port()));
    d.init();
    ASSERT_TRUE(d.waitForStatus(kCompleted, 10000)) << d.texts().join('|').toStdString();
    EXPECT_EQ(sim.image(), firmware);
}

// The hidden commands follow the file's kind.
struct Kind {
    const char* name;
    bool image, settings;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class FlashpostDlgKind : public ::testing::TestWithParam<Kind> {};

TEST_P(FlashpostDlgKind, TheHiddenCommandsFollowTheFilesKind)
{
    const Kind& c = GetParam();
    Scene scene;
    scene.install(c.name, "x");
    Dialog d(fastParams(9));  // no address: nothing is sent
    d.init();
    EXPECT_EQ(d->m_btnImage->isEnabled(), c.image);
    EXPECT_EQ(d->m_btnSettings->isEnabled(), c.settings);
}

INSTANTIATE_TEST_SUITE_P(Names, FlashpostDlgKind,
                         ::testing::Values(Kind{"a.cfg", false, true}, Kind{"a.CFG", false, true},
                                           Kind{"a.rom", true, false}, Kind{"a.ROM", true, false},
                                           Kind{"a.all", true, false}, Kind{"a.ALL", true, false},
                                           Kind{"a.bin", true, true}, Kind{"a.Cfg", true, true}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             return n.replace(n.find('.'), 1, "_");
                         });

// Every outcome of the transfer that ap-sim can provoke.
struct Outcome {
    const char* what;
    QStringList options;
    QString last;            // the final status
    bool completed;          // LastUpdate written
    QString report;          // a report field ...
    int value;               // ... and its value
    bool invalidPacketSeen;
};

void PrintTo(const Outcome& o, std::ostream* os) { *os << o.what; }

class FlashpostDlgOutcome : public ::testing::TestWithParam<Outcome> {};

TEST_P(FlashpostDlgOutcome, AgainstTheSimulatedAp)
{
    const Outcome& c = GetParam();
    if (kavo::test::underWine() && c.options.contains("--once-from-address"))
        GTEST_SKIP() << "under wine a socket bound to 127.0.0.2 sends from 127.0.0.1, so the reply comes from the "
                        "AP's own address";
    Scene scene;
    const std::string bytes = randomBytes(2000, 5);
    scene.install("pkg/fw.bin", bytes);
    scene.setAddress("127.0.0.1");
    ApSim sim(c.options);
    Dialog d(fastParams(sim.port()));
    d.init();
    ASSERT_TRUE(d.waitForStatus(c.last, 10000)) << d.texts().join('|').toStdString();
    spin(50);
    const bool error = c.last != kCompleted;
    EXPECT_EQ(d.iconShown(), error);
    // The line under the status names the AP; after an unanswered
    // request it says what to check.
    EXPECT_EQ(d->apLineText(), c.last == " Timed out... "
                                   ? "Check that the AP at 127.0.0.1 is on and on this PC's network."
                                   : "Access point: 127.0.0.1");
    EXPECT_TRUE(d.okEnabled());
    EXPECT_TRUE(d.okHasFocus());
    // A request given up may still be answered late; nothing else runs.
    EXPECT_EQ(d->m_transfer.state(), c.last == " Timed out... " ? flashpost::State::RequestGivenUp
                                                                : flashpost::State::Idle);
    EXPECT_EQ(bool(scene.lastUpdate()), c.completed);
    if (!c.completed) {
        EXPECT_FALSE(d.texts().contains(kCompleted));
    }
    const QJsonObject report = sim.report(true);
    EXPECT_EQ(report.value(c.report).toInt(), c.value) << QJsonDocument(report).toJson().toStdString();
    if (c.completed) {
        EXPECT_TRUE(report.value("valid").toBool());
        EXPECT_EQ(sim.image(), bytes);
    }
    auto invalid = std::find_if(d.trail().begin(), d.trail().end(),
                                [](const Shown& sh) { return sh.text == "Invalid Packet"; });
    ASSERT_EQ(invalid != d.trail().end(), c.invalidPacketSeen);
    if (c.invalidPacketSeen) {
        // The error look, but "OK" stays disabled: the transfer goes on,
        // and closing Flashpost now would cut it off.
        EXPECT_TRUE(invalid->icon);
        EXPECT_FALSE(invalid->okEnabled);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ApSim, FlashpostDlgOutcome,
    ::testing::Values(
        Outcome{"RequestRefused", {"--error-on", "wrq", "--error-code", "258"}, "Transfer failed: Error - 2", false,
                "data_packets", 0, false},
        Outcome{"BlockRefused", {"--error-on", "3", "--error-code", "5"}, "Transfer failed: Error - 5", false,
                "data_packets", 3, false},
        Outcome{"Silent", {"--silent"}, " Timed out... ", false, "requests", 10, false},
        Outcome{"SilentFromBlock2", {"--silent-from", "2"}, "Transfer failed ... ", false, "data_packets", 11, false},
        // A reply from another address is reported and dropped: the request goes again.
        Outcome{"OneReplyFromAnotherAddress", {"--once-from-address", "127.0.0.2"}, kCompleted, true, "requests", 2,
                true},
        // From the AP's address but another port: reported, and the transfer goes on.
        Outcome{"OneReplyFromAnotherPort", {"--once-from-port", "--once-at", "2"}, kCompleted, true, "duplicates", 0,
                true},
        // The last ACK comes again after the flash wait, while idle.
        Outcome{"LastAckAgainWhileIdle", {"--dup-acks", "--dup-delay", "700"}, "error state", true, "requests", 1,
                false}),
    [](const auto& info) { return std::string(info.param.what); });

// Start-up outcomes that end before any datagram is sent.
struct StartUp {
    const char* what;
    std::function<void(Scene&)> setup;
    QString status;   // the final status; empty: the program ended with the message box
    bool socketFails = false;
};

void PrintTo(const StartUp& c, std::ostream* os) { *os << c.what; }

// A test name from the words of `what`: each word capitalised, only letters and digits.
std::string caseName(const char* what)
{
    std::string out;
    bool start = true;
    for (const char* p = what; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (std::isalnum(ch)) {
            out += start ? char(std::toupper(ch)) : char(ch);
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

const std::string kLongName(120, 'n');

void installFirmware(Scene& sc) { sc.install("pkg/fw.bin", "firmware"); }

const std::vector<StartUp>& startUps()
{
    static const std::vector<StartUp> cases = {
        {"no IpAddress value", [](Scene& sc) { installFirmware(sc); sc.createKey(); }, "Error - Invalid IP address"},
        {"no settings key", installFirmware, "Error - Invalid IP address"},
        {"no list file", [](Scene& sc) { sc.setAddress("127.0.0.1"); }, "Error - No specify files to upgrade"},
        {"list file unreadable (a folder)",
         [](Scene& sc) {
             std::filesystem::create_directories(kavo::pathFromUtf8(sc.env.tempFolder() + "APfirmware.txt"));
             sc.setAddress("127.0.0.1");
         },
         "Error - No specify files to upgrade"},
        {"empty firmware file",
         [](Scene& sc) {
             sc.writeFirmware("pkg/fw.bin", "");
             sc.writeList("pkg\\fw.bin $0\n");
             sc.setAddress("127.0.0.1");
         },
         "Error - No specify files to upgrade"},
        {"socket not created",
         [](Scene& sc) {
             installFirmware(sc);
             sc.setAddress("127.0.0.1");
         },
         "Error - No specify files to upgrade", true},
        {"empty list file", [](Scene& sc) { sc.writeList(""); sc.setAddress("127.0.0.1"); }, ""},
        {"named file missing", [](Scene& sc) { sc.writeList("pkg\\gone.bin $0\n"); }, ""},
        {"last line empty", [](Scene& sc) { installFirmware(sc); sc.writeList("pkg\\fw.bin $0\n\n"); }, ""},
        {"line begins with $", [](Scene& sc) { installFirmware(sc); sc.writeList("$0\n"); }, ""},
        {"path too long",
         [](Scene& sc) {
             sc.writeFirmware(kLongName, "firmware");
             sc.writeList(listLine(kLongName, "firmware"));
         },
         ""},
        {"name leaves the folder", [](Scene& sc) { installFirmware(sc); sc.writeList("..\\fw.bin $0\n"); }, ""},
        // Two files that differ only in case: the name is ambiguous.
        {"two files whose names differ only in case",
         [](Scene& sc) {
             sc.writeFirmware("pkg/fw.bin", "firmware");
             sc.writeFirmware("pkg/FW.bin", "firmware");
             sc.writeList(listLine("PKG\\fw.BIN", "firmware"));
             sc.setAddress("127.0.0.1");
         },
         ""},
        // The list's own spelling is one of two files that differ only in
        // case: the wizard checked neither, and the literal name is not used.
        {"the literal name among two that differ only in case",
         [](Scene& sc) {
             sc.writeFirmware("pkg/fw.bin", "firmware");
             sc.writeFirmware("pkg/FW.bin", "firmware");
             sc.writeList(listLine("pkg/fw.bin", "firmware"));
             sc.setAddress("127.0.0.1");
         },
         ""},
        // A link on the way is never entered by the lookup: the literal name,
        // which would follow it out of the package's folder, is not used.
        {"a folder on the way that is a link",
         [](Scene& sc) {
             sc.writeFirmware("elsewhere/fw.bin", "firmware");
             std::error_code ec;
             std::filesystem::create_directory_symlink(kavo::pathFromUtf8(sc.env.tempFolder() + "elsewhere"),
                                                       kavo::pathFromUtf8(sc.env.tempFolder() + "pkg"), ec);
             sc.writeList(listLine("pkg/fw.bin", "firmware"));
             sc.setAddress("127.0.0.1");
         },
         ""},
        // One byte more than the array holds, with the CRC-32 its line states.
        {"firmware file too large",
         [](Scene& sc) {
             sc.install("pkg/fw.bin", std::string(CFlashpostDlg::kMaxFileLen + 1, 'x'));
             sc.setAddress("127.0.0.1");
         },
         ""},
        // A terabyte (sparse): refused without being read.
        {"firmware file of a terabyte",
         [](Scene& sc) {
             installFirmware(sc);
             makeSparse(sc.env.tempFolder() + "pkg/fw.bin", std::uintmax_t(1) << 40);
             sc.setAddress("127.0.0.1");
         },
         ""},
        // The file was changed after the wizard checked it.
        {"CRC-32 differs from the list line",
         [](Scene& sc) {
             sc.writeFirmware("pkg/fw.bin", "firmware");
             sc.writeList(listLine("pkg/fw.bin", "firmwarE"));
             sc.setAddress("127.0.0.1");
         },
         ""},
        {"the last line differs, the first matches",
         [](Scene& sc) {
             sc.writeFirmware("pkg/fw.bin", "firmware");
             sc.writeList(listLine("pkg/fw.bin", "firmware") + "pkg\\fw.bin $0\r\n");
             sc.setAddress("127.0.0.1");
         },
         ""},
        {"line without $ (no value stated)",
         [](Scene& sc) {
             sc.writeFirmware("pkg/fw.bin", "firmware");
             sc.writeList("pkg\\fw.bin \n");
             sc.setAddress("127.0.0.1");
         },
         ""},
    };
    return cases;
}

class FlashpostDlgStartUp : public ::testing::TestWithParam<StartUp> {
protected:
    void SetUp() override { kavo::ui::MessageBox::clearShown(); }
    void TearDown() override { kavo::ui::MessageBox::clearShown(); }
};

TEST_P(FlashpostDlgStartUp, ShowsItsTextOrEndsTheProgram)
{
    const StartUp& c = GetParam();
    const std::string what = c.what;
    if (kavo::test::underWine() && c.socketFails)
        GTEST_SKIP() << "under wine binding an address this machine does not have (192.0.2.1) succeeds";
#ifdef _WIN32
    if (what == "two files whose names differ only in case" ||
        what == "the literal name among two that differ only in case")
        GTEST_SKIP() << "Windows' file names ignore case, so the two are one file";
    if (what == "a folder on the way that is a link")
        GTEST_SKIP() << "making a link needs a right the test's account may not have";
#endif
    Scene scene;
    c.setup(scene);
    ScriptedAp ap;
    TftpParams p = fastParams(ap.port());
    if (c.socketFails)
        p.localAddress = QHostAddress("192.0.2.1");  // not on this machine: bind fails
    Dialog d(p);
    d.init();
    spin(50);
    EXPECT_TRUE(ap.received.empty());
    const auto& boxes = kavo::ui::MessageBox::shown();
    if (c.status.isEmpty()) {
        EXPECT_TRUE(d->programEnded());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error: cannot open firmware file");
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].icon, kavo::ui::Icon::Error);
        EXPECT_EQ(boxes[0].buttons, kavo::ui::Buttons::Ok);
        EXPECT_TRUE(d.texts().isEmpty());
        return;
    }
    EXPECT_FALSE(d->programEnded());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(d->statusText(), c.status) << d.texts().join('|').toStdString();
    EXPECT_TRUE(d.iconShown());
    EXPECT_TRUE(d.okEnabled());
    if (c.socketFails) {
        EXPECT_EQ(d.texts(), (QStringList{"Unable to create a socket ...", kWait, c.status}));
        EXPECT_EQ(d->m_transfer.state(), flashpost::State::NoSocket);
    } else {
        EXPECT_EQ(d->m_transfer.state(), flashpost::State::Idle);
    }
    EXPECT_FALSE(scene.lastUpdate());
    if (what == "no settings key") {
        EXPECT_FALSE(scene.keyExists());
    }
}

INSTANTIATE_TEST_SUITE_P(Flashpost, FlashpostDlgStartUp, ::testing::ValuesIn(startUps()),
                         [](const auto& info) { return caseName(info.param.what); });

// LastUpdate goes into an existing key only: without the key the upload
// still ends as completed and no key is created.
TEST_F(FlashpostDlgTest, ACompletionWithoutTheSettingsKeyCreatesNoKey)
{
    s.install("pkg/fw.bin", randomBytes(700, 7));
    ScriptedAp ap;
    Dialog d(fastParams(ap.port()));
    d.init();
    ASSERT_EQ(d->statusText(), "Error - Invalid IP address");
    d->OnDownloadImage();  // the default command again: the same text, shown again
    EXPECT_EQ(d.texts(), (QStringList{kWait, "Error - Invalid IP address", "Error - Invalid IP address"}));
    d->m_edtAddress->setText("127.0.0.1");
    d->OnDownloadImage();
    ASSERT_TRUE(d.waitForStatus(kCompleted, 5000)) << d.texts().join('|').toStdString();
    EXPECT_FALSE(d.iconShown());
    EXPECT_TRUE(d.okEnabled());
    EXPECT_EQ(ap.dataCount(), 2);
    EXPECT_FALSE(s.keyExists());
}

// The settings upload checks the address, then the size.
struct SettingsUpload {
    std::size_t size;
    const char* address;
    QString status;
};

void PrintTo(const SettingsUpload& c, std::ostream* os) { *os << c.size << " bytes to \"" << c.address << '"'; }

class FlashpostDlgSettings : public ::testing::TestWithParam<SettingsUpload> {};

TEST_P(FlashpostDlgSettings, TheSettingsUploadChecksAddressThenSize)
{
    const SettingsUpload& c = GetParam();
    Scene scene;
    scene.install("pkg/oem.cfg", randomBytes(c.size, 7));
    scene.createKey();
    ScriptedAp ap;
    Dialog d(fastParams(ap.port()));
    d.init();  // no address: the image upload is refused
    ASSERT_EQ(d->statusText(), c.size ? "Error - Invalid IP address" : "Error - No specify files to upgrade");
    d->m_edtAddress->setText(c.address);
    d->OnDownloadSettings();
    ASSERT_TRUE(d.waitForStatus(c.status, 5000)) << d.texts().join('|').toStdString();
    if (c.status == kCompleted) {
        ASSERT_FALSE(ap.received.empty());
        EXPECT_EQ(ap.received.front().mid(2, 12), "atoemset.cfg");
        EXPECT_EQ(ap.dataCount(), 33);  // 32 full blocks and an empty one
        EXPECT_TRUE(scene.lastUpdate());
    } else {
        EXPECT_TRUE(ap.received.empty());
        EXPECT_TRUE(d.iconShown());
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, FlashpostDlgSettings,
                         ::testing::Values(SettingsUpload{100, "", "Invalid IP address!"},
                                           SettingsUpload{0, "127.0.0.1", "Invalid filename"},
                                           SettingsUpload{16385, "127.0.0.1", "Invalid filename"},
                                           SettingsUpload{16384, "127.0.0.1", kCompleted}),
                         [](const auto& info) {
                             return std::string(*info.param.address ? "Address" : "NoAddress") + "Size" +
                                    std::to_string(info.param.size);
                         });

}  // namespace
