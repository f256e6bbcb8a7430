// The language selection and the caption files: which file is used, how it
// is completed and applied, and the eight files we ship.
#include "apps/tidewell/CodePage.h"
#include "engine/upgrade/Confirmation.h"
#include "apps/tidewell/Controls.h"
#include "engine/package/Crc.h"
#include "apps/tidewell/IniFile.h"
#include "apps/tidewell/LangIni.h"
#include "apps/tidewell/Language.h"
#include "tests/apps/tidewell/MainFixture.h"
#include "common/PathText.h"
#include "apps/tidewell/Proxy.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>


#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace tw = tidewell;
using kavo::test::readFile;

// The keys of the two forms with the English texts that completion writes,
// in the order it writes them. The dots text is the AP list's own.
struct KeyText {
    // Section name as written between brackets in a caption file; the completion test compares it
    // by content once it is copied into a std::string.
    const char* section;
    const char* key;
    // Text that completion writes for a missing key. An empty text gives a key with nothing after
    // the equals sign. kDots marks the one entry whose text is read at run time from a freshly
    // built AP list rather than from this table.
    const char* english;
};
// Matched by pointer identity, not by content: visibleWords and the completion test compare
// k.english against this pointer, so only entries initialised with kDots itself count as the dots
// entry.
constexpr const char* kDots = "\x01";
// 38 entries: 30 for FormMain, then 8 for FormAPList. The order is compared byte for byte with a
// completed file and key for key with each shipped file, so inserting or moving an entry changes
// both expectations.
constexpr KeyText kKeys[] = {
    {"FormMain", "TabSheet1", "TabSheet1"},
    {"FormMain", "Label1", "Select the Update Method"},
    {"FormMain", "Label5", "1. Update Firmware from the Internet - Update the firmware from the Internet. The updating will be done automatically."},
    {"FormMain", "Label6", "2. Update Firmware from the Disk - Specify the update firmware from the disk. The updating will be done automatically."},
    {"FormMain", "Label7", "3. Download Firmware from the Internet - Download the firmware to a folder in your computer."},
    {"FormMain", "btnProxy", "&Proxy Setup"},
    {"FormMain", "btnDownload", "btnDownload"},
    {"FormMain", "TabSheet2", "TabSheet2"},
    {"FormMain", "Label2", "Update Procedure"},
    {"FormMain", "labT1_1", "Connecting to the ftp server"},
    {"FormMain", "labT2_2", "Installing files"},
    {"FormMain", "labT3", "Downloading files"},
    {"FormMain", "labT4", "Disconnecting from the ftp server"},
    {"FormMain", "labT5_1", "Installing files"},
    {"FormMain", "labT1_2", "Retrieving available update information"},
    {"FormMain", "labT2_1", "Retrieving available update information"},
    {"FormMain", "labT5_2", "Saving files to disk"},
    {"FormMain", "GroupBox1", "Download Progress"},
    {"FormMain", "Label3", "0%"},
    {"FormMain", "Label4", "100%"},
    {"FormMain", "labProgress", ""},
    {"FormMain", "bbtnStop", "&Stop"},
    {"FormMain", "BitBtn1", "< &Back"},
    {"FormMain", "BitBtn3", "&Cancel"},
    {"FormMain", "Panel2", ""},
    {"FormMain", "BitBtn4", "&Finish"},
    {"FormMain", "BitBtn2", "&Next >"},
    {"FormMain", "Panel1", ""},
    {"FormMain", "SaveDialog1", ""},
    {"FormMain", "OpenDialog1", ""},
    {"FormAPList", "Label2", "Note: If you select manual assignment, the AP's version could not be verified."},
    {"FormAPList", "GroupBox1", ""},
    {"FormAPList", "Label1", "Please select one Access Point to upgrade."},
    {"FormAPList", "StaticText1", kDots},
    {"FormAPList", "RadioButton1", "&Automatically Find AP's IP Address"},
    {"FormAPList", "RadioButton2", "&Manually Assign AP's IP Address"},
    {"FormAPList", "bbtnOK", "&OK"},
    {"FormAPList", "bbtnCancel", "&Cancel"},
};

// Keys a user sees on screen whose text is a word, not a number or a
// hidden or empty control.
bool visibleWords(const KeyText& k)
{
    // Copied into a std::string so the comparisons below compare text; comparing the const char*
    // directly would compare addresses.
    const std::string key = k.key;
    // Drops empty texts (*k.english is the terminating zero), the dots entry, the two percentage
    // labels, btnDownload and every key that begins with TabSheet (rfind at position 0 is a prefix
    // test). Example: Label1 passes, Panel1 fails on its empty text, TabSheet2 fails on the
    // prefix.
    return *k.english && k.english != kDots && key != "Label3" && key != "Label4" && key != "btnDownload" &&
           key.rfind("TabSheet", 0) != 0;
}

// The key where the older programs left AppPath, writable for the test: on
// Windows the machine hive's 32-bit view (of the test's own wine prefix),
// elsewhere the test's machine store.
std::unique_ptr<kavo::RegistryKey> kestrelKey(const kavo::test::IsolatedEnv& env)
{
#ifdef _WIN32
    (void)env;
    // The env argument goes unused here; the key path is opened with full access in the
    // local-machine hive's 32-bit view.
    return kavo::RegistryKey::open(kavo::Hive::LocalMachine, kavo::settings::kKestrelKeyPath, kavo::Access::All,
                                   true, kavo::RegistryView::Wow32);
#else
    // Elsewhere the same key path is opened inside the isolated environment's machine store rather
    // than in any system-wide location.
    return kavo::RegistryKey::openStore(env.machineStore(), kavo::settings::kKestrelKeyPath, kavo::Access::All,
                                        true, false);
#endif
}

// Adds two folders to MainFixture: programDir holds the faked program path and installDir is the
// target for AppPath. The faked language id starts at 0x0407 (German), which the LanguageTable
// cases map to the .deu file.
class Language : public MainFixture {
protected:
    void SetUp() override
    {
        // Base setup runs first: it creates appDir with its Update subfolder and clears the
        // recorded dialogs before the fake services are adjusted below.
        MainFixture::SetUp();
        programDir = env.root() + "/prog";
        installDir = env.root() + "/install";
        fs::create_directories(kavo::pathFromUtf8(programDir));
        fs::create_directories(kavo::pathFromUtf8(installDir));
        // The program path has no extension. Candidate one is this path's folder plus the language
        // file name, so files written under programDir are found before any other candidate.
        fake.program = programDir + "/Tidewell";
        fake.langId = 0x0407;
    }

    // Writes the AppPath string that supplies the second candidate folder. An ASSERT inside a void
    // helper returns only from the helper, so the calling test carries on even if the write
    // failed.
    void setAppPath(const std::string& path)
    {
        auto k = kestrelKey(env);
        ASSERT_TRUE(k);
        ASSERT_TRUE(k->writeString(kavo::settings::kAppPath, path));
    }

    // Creates any missing parent folders, then writes in binary mode so CR LF pairs and code-page
    // bytes reach the file unchanged.
    static void write(const std::string& path, const std::string& bytes)
    {
        fs::create_directories(kavo::pathFromUtf8(path).parent_path());
        std::ofstream(kavo::pathFromUtf8(path), std::ios::binary) << bytes;
    }

    // A main window and AP list as at start, then the language selection.
    TestFormMain& select()
    {
        TestFormMain& f = create();
        // create() builds a TestFormMain, whose SelectLanguage override only counts calls. Calling
        // the base-class version explicitly runs the real selection on the new windows.
        f.TFormMain::SelectLanguage();
        return f;
    }

    std::string programDir, installDir;
};

// Only the exact language ids of the eight listed locales map to a file. A regional variant such
// as zh_HK or de_CH, or English, gets null even where the base language has a file.
TEST(LanguageTable, ExactIdentifiersOnly)
{
    struct Case {
        const char* locale;
        const char* file;
    } cases[] = {
        {"zh_TW.UTF-8", "Tidewell.cht"}, {"zh_CN", "Tidewell.chs"}, {"ja_JP", "Tidewell.jpn"},
        {"ko_KR", "Tidewell.kor"},       {"fr_FR", "Tidewell.fra"}, {"de_DE", "Tidewell.deu"},
        {"it_IT", "Tidewell.ita"},       {"ru_RU", "Tidewell.rus"}, {"zh_HK", nullptr},
        {"de_CH", nullptr},              {"fr_CA", nullptr},        {"en_US", nullptr},
    };
    for (const Case& c : cases) {
        // The zh_TW.UTF-8 case shows that the encoding suffix does not affect the id conversion.
        const tw::LanguageFile* l = tw::LanguageFileFor(kavo::platform::langIdFromLocale(c.locale));
        // A null result is printed as "none", so both sides are std::string and a failure names
        // its locale.
        EXPECT_EQ(l ? std::string(l->fileName) : std::string("none"), c.file ? c.file : "none") << c.locale;
    }
}

TEST_F(Language, CandidatesInOrderProgramFolderAppPathUpdate)
{
    // The trailing separator matters because AppPath is joined to the file name without one.
    setAppPath(installDir + "/");
    // 0x0804 is Chinese (PRC), which selects the .chs file.
    fake.langId = 0x0804;
    // Each copy's Label1 names its folder, so the caption shows which candidate was read.
    auto file = [](const char* label) { return std::string("[FormMain]\r\nLabel1=") + label + "\r\n"; };
    write(programDir + "/Tidewell.chs", file("program"));
    write(installDir + "/Tidewell.chs", file("apppath"));
    write(appDir + "/Update/Tidewell.chs", file("update"));

    // Each round reads the first candidate that exists, then deletes it so the next round falls
    // through: the program folder, then AppPath, then the Update subfolder of the start folder
    // (appDir).
    for (const char* expected : {"program", "apppath", "update"}) {
        EXPECT_EQ(select().Label1->text(), expected);
        // Destroys the windows so the next select() builds fresh ones. It is called mid-test, and
        // gtest calls it once more at the end.
        TearDown();
        // After the "program" round the program folder's copy goes; after the other rounds the
        // AppPath copy is removed.
        fs::remove(kavo::pathFromUtf8(std::string(expected) == "program" ? programDir + "/Tidewell.chs" : installDir + "/Tidewell.chs"));
    }
    // None left: the English texts stay, nothing is said.
    fs::remove(kavo::pathFromUtf8(appDir + "/Update/Tidewell.chs"));
    // With no candidate left, the captions keep their built-in English and no message box is
    // recorded.
    EXPECT_EQ(select().Label1->text(), "Select the Update Method");
    EXPECT_TRUE(shown().empty());
}

TEST_F(Language, LanguagesWithoutAFileLookForNone)
{
    // Chinese (Hong Kong) and German (Switzerland) have no file of their own.
    write(programDir + "/Tidewell.cht", "[FormMain]\r\nLabel1=cht\r\n");
    // The .deu and .cht files sit in the program folder, so a match on the base language alone
    // would have picked them up.
    write(programDir + "/Tidewell.deu", "[FormMain]\r\nLabel1=deu\r\n");
    // Hong Kong Chinese, Swiss German and US English, in that order.
    for (std::uint16_t id : {std::uint16_t(0x0C04), std::uint16_t(0x0807), std::uint16_t(0x0409)}) {
        fake.langId = id;
        EXPECT_EQ(select().Label1->text(), "Select the Update Method") << id;
        TearDown();
    }
    // The .cht bytes are unchanged, so no selection opened it: completion would have appended the
    // missing keys.
    EXPECT_EQ(readFile(programDir + "/Tidewell.cht"), "[FormMain]\r\nLabel1=cht\r\n");
}

TEST_F(Language, AppPathIsRunTogetherWithTheFileName)
{
    const std::string sep(1, kavo::platform::kSeparator);
    // The second candidate is AppPath followed directly by the file name, so /opt/kavo gives
    // /opt/kavoTidewell.deu. The third joins the start folder, Update and the name with the
    // platform separator.
    EXPECT_EQ(tw::LanguageCandidates("/p/bin/Tidewell", "/opt/kavo", "/start", "Tidewell.deu"),
              (std::vector<std::string>{"/p/bin/Tidewell.deu", "/opt/kavoTidewell.deu",
                                        "/start" + sep + "Update" + sep + "Tidewell.deu"}));

    // Without its trailing separator AppPath names a file in the parent folder.
    setAppPath(installDir);
    write(installDir + "/Tidewell.deu", "[FormMain]\r\nLabel1=inside\r\n");
    // AppPath lacks its trailing separator, so the file inside installDir is not found and English
    // remains.
    EXPECT_EQ(select().Label1->text(), "Select the Update Method");
    TearDown();
    // installDir + name is a sibling of the install folder ("install" run together with the file
    // name), which is exactly the path the second candidate forms.
    write(installDir + "Tidewell.deu", "[FormMain]\r\nLabel1=run together\r\n");
    EXPECT_EQ(select().Label1->text(), "run together");
    TearDown();

    // The value's type is not looked at; its text ends at the first zero byte.
    auto k = kestrelKey(env);
    const std::string path = installDir + "/";
    // Written as an expand-string type rather than a plain string: ReadAppPath must accept it all
    // the same.
    kavo::RawValue raw{kavo::RegExpandSz, std::vector<std::uint8_t>(path.begin(), path.end())};
    // Appends a zero, an extra character and another zero. Reading stops at the first zero, so the
    // 'x' never reaches the path.
    raw.data.insert(raw.data.end(), {0, 'x', 0});
    ASSERT_TRUE(k->writeRaw(kavo::settings::kAppPath, raw));
    // Closes the key before the wizard opens it itself.
    k.reset();
    EXPECT_EQ(tw::ReadAppPath(), path);
    // The result is the file written into installDir earlier, now reached because the value ends
    // in a separator.
    EXPECT_EQ(select().Label1->text(), "inside");
}

// No AppPath is written here, so the second candidate is the bare file name, which resolves
// against the process's current folder.
TEST_F(Language, EmptyAppPathFindsTheBareNameInTheCurrentFolder)
{
    // The current folder is saved and restored. The label is read before the restore and checked
    // after it, so a failing expectation still leaves the folder restored for later tests.
    const fs::path before = fs::current_path();
    const std::string here = env.root() + "/here";
    write(here + "/Tidewell.deu", "[FormMain]\r\nLabel1=current folder\r\n");
    fs::current_path(kavo::pathFromUtf8(here));
    const QString label = select().Label1->text();
    fs::current_path(before);
    EXPECT_EQ(label, "current folder");
}

TEST_F(Language, CompletesAFileWithTheEnglishTextsAndKeepsWhatItHad)
{
    // Label1 in CP1252, with blanks and a mark the code page has.
    const std::string label1 = "[FormMain]\r\nLabel1=Aktualisierungsmethode ausw\xe4hlen\r\n";
    write(programDir + "/Tidewell.deu", label1);
    TestFormMain& f = select();
    EXPECT_EQ(f.Label1->text(), QString::fromUtf8("Aktualisierungsmethode auswählen"));
    // Keys missing from the file keep their English text, so Label5 still begins with "1.".
    EXPECT_EQ(f.Label5->text().left(2), "1.");

    // A fresh AP list supplies the dots text, which is what completion writes for StaticText1.
    const std::string dots = TFormAPList().StaticText1->text().toStdString();
    const std::string after = readFile(programDir + "/Tidewell.deu");
    // Completion appends only: the file's original bytes must still be its prefix.
    ASSERT_EQ(after.substr(0, label1.size()), label1);  // Label1 byte for byte, where it was
    // Rebuilt from kKeys. A section header is written whenever the section changes (FormMain's
    // header is already part of label1), every key is written except the Label1 the file already
    // had, and lines end in CR LF.
    std::string expected = label1;
    std::string section = "FormMain";
    for (const KeyText& k : kKeys) {
        if (k.section != section) {
            section = k.section;
            expected += "[" + section + "]\r\n";
        }
        if (section == "FormMain" && std::string(k.key) == "Label1")
            continue;
        const std::string text = k.english == kDots ? dots : k.english;
        expected += std::string(k.key) + "=" + text + "\r\n";
    }
    EXPECT_EQ(after, expected);

    // A file that has every key is left as it is.
    TearDown();
    select();
    EXPECT_EQ(readFile(programDir + "/Tidewell.deu"), expected);
}

TEST_F(Language, KeyNamesAreAppliedWithRegardToCaseOnly)
{
    // "label1" is Label1's key for completion, but it names no control.
    write(programDir + "/Tidewell.deu",
          "[FormMain]\r\nlabel1=klein\r\nLabel2=Vorgang\r\nNoSuchControl=x\r\ncbMethod=y\r\nImage1=z\r\n"
          "[formAPList]\r\nLabel1=wrong case\r\n[NoSuchForm]\r\nLabel1=q\r\n");
    TestFormMain& f = select();
    // "label1" does not set Label1: captions are applied only when the key name matches with its
    // case.
    EXPECT_EQ(f.Label1->text(), "Select the Update Method");
    EXPECT_EQ(f.Label2->text(), "Vorgang");
    // cbMethod and Image1 are named in the file, but their entries are not applied: the combo
    // keeps its first item and the picture keeps its pixmap.
    EXPECT_EQ(f.cbMethod->itemText(0), tw::kMethodItems[0]);  // combo box items are not captions
    EXPECT_EQ(f.Image1->text(), "");                          // nor are pictures
    EXPECT_FALSE(f.Image1->pixmap().isNull());
    // The section is spelled [formAPList], so its Label1 is ignored when captions are applied.
    EXPECT_EQ(FormAPList->Label1->text(), "Please select one Access Point to upgrade.");

    const tw::TIniFile ini(readFile(programDir + "/Tidewell.deu"));
    const std::vector<std::string> keys = ini.ReadSection("FormMain");
    // No key spelled exactly Label1 was added, so completion counted the existing label1 as
    // present, ignoring case.
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k == "Label1"; }), 0);
    // 33 = the five keys the file had (label1, Label2 and the three that name no control) plus the
    // 28 other FormMain keys that completion added.
    EXPECT_EQ(keys.size(), 30u + 3u);  // the 30 keys of the form and the three that name no control
    // 8 = the Label1 already there plus the 7 missing keys, so the missing keys went into the
    // existing [formAPList] section and no second FormAPList section was created.
    EXPECT_EQ(ini.ReadSection("FormAPList").size(), 8u);  // completed in the section of the first spelling
}

TEST_F(Language, AReadOnlyFileIsAppliedButNeverChanged)
{
    const std::string path = programDir + "/Tidewell.deu";
    write(path, "[FormMain]\r\nLabel1=nur lesen\r\n");
    // On Windows: the read-only attribute.
    fs::permissions(kavo::pathFromUtf8(path), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The modification time is captured so that even a rewrite with identical bytes would be
    // caught.
    const auto before = fs::last_write_time(kavo::pathFromUtf8(path));
    EXPECT_EQ(select().Label1->text(), "nur lesen");
    EXPECT_EQ(readFile(path), "[FormMain]\r\nLabel1=nur lesen\r\n");
    EXPECT_EQ(fs::last_write_time(kavo::pathFromUtf8(path)), before);
}

TEST_F(Language, TextsTheWizardSetsWinAndTheProxyDialogStaysEnglish)
{
    write(programDir + "/Tidewell.deu",
          "[FormMain]\r\nOpenDialog1=Datei\r\nSaveDialog1=Speichern\r\nlabProgress=Fortschritt\r\n"
          "[FormAPList]\r\nStaticText1=punkte\r\n");
    TestFormMain& f = select();
    // Both dialog titles are taken from the keys named after the dialogs.
    EXPECT_EQ(f.OpenDialog1->Title, "Datei");
    EXPECT_EQ(f.SaveDialog1->Title, "Speichern");
    EXPECT_EQ(f.labProgress->text(), "Fortschritt");
    EXPECT_EQ(FormAPList->StaticText1->text(), "punkte");

    // Running the disk method to Finished shows the open dialog and updates labProgress, so the
    // texts the wizard sets at run time replace the ones from the file.
    runDiskMethodToFinished();
    ASSERT_FALSE(kavo::ui::FileDialog::shown().empty());
    // The open dialog's caption is the built-in title constant, not the file's "Datei".
    EXPECT_EQ(kavo::ui::FileDialog::shown().back().caption, tw::kOpenDialogTitle);
    EXPECT_EQ(f.labProgress->text(), "");
    FormAPList->show();
    // Showing the AP list again resets StaticText1 to its own dots text, replacing "punkte".
    EXPECT_TRUE(FormAPList->StaticText1->text().trimmed().startsWith('.'));
    FormAPList->hide();

    std::string proxy;
    int port = 0;
    // The proxy dialog is built on its own after the selection. The file written here has no
    // section for it, and its captions stay English.
    TFormProxy dialog(&f, proxy, port);
    EXPECT_EQ(dialog.CheckBox1->text(), "Transfer via Proxy &Server");
    EXPECT_EQ(dialog.BitBtn2->text(), "&Cancel");
}

// The eight files we ship, as the build made them beside the programs.
TEST_F(Language, ShippedFilesAreCompleteTranslatedAndInTheirScript)
{
    struct Script {
        char32_t from, to;
    };
    // Unicode ranges by extension: CJK ideographs for both Chinese files, hiragana/katakana plus
    // ideographs for Japanese, Hangul syllables for Korean, Cyrillic for Russian. Latin-script
    // files have no entry and skip the script check.
    const std::map<std::string, std::vector<Script>> scripts = {
        {"cht", {{0x4E00, 0x9FFF}}}, {"chs", {{0x4E00, 0x9FFF}}}, {"jpn", {{0x3040, 0x30FF}, {0x4E00, 0x9FFF}}},
        {"kor", {{0xAC00, 0xD7A3}}}, {"rus", {{0x0400, 0x04FF}}},
    };
    // A build-supplied prefix; the source name is appended to it directly, so it must end with a
    // separator.
    const std::string sources = TIDEWELL_LANGUAGE_SOURCES;
    for (const tw::LanguageFile& language : tw::kLanguageFiles) {
        const std::string name = language.fileName;
        // The last three characters of the file name, such as "rus" for a name ending in .rus,
        // used as the key into scripts.
        const std::string ext = name.substr(name.size() - 3);
        SCOPED_TRACE(name);
        const std::string bytes = readFile(kavo::test::binDir() + "/" + name);
        ASSERT_FALSE(bytes.empty());
        const tw::TIniFile ini(bytes);
        // The comparison is ordered, so the sections must appear in exactly this order.
        EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"FormMain", "FormAPList", "Messages"}));
        const tw::MessageText messages[] = {tw::kSignatureBadText, tw::kSignatureMissingText, tw::kStillOldMessage,
                                            tw::kNotBackMessage, tw::kWaitingRestartMessage};
        std::vector<std::string> messageKeys;
        for (const tw::MessageText& m : messages)
            messageKeys.push_back(m.key);
        EXPECT_EQ(ini.ReadSection("Messages"), messageKeys);

        std::vector<std::string> keys;
        for (const char* section : {"FormMain", "FormAPList"})
            for (const std::string& k : ini.ReadSection(section))
                keys.push_back(std::string(section) + "/" + k);
        std::vector<std::string> expectedKeys;
        for (const KeyText& k : kKeys)
            expectedKeys.push_back(std::string(k.section) + "/" + k.key);
        // Every FormMain and FormAPList key, written as section/key, in kKeys order with nothing
        // extra.
        EXPECT_EQ(keys, expectedKeys);

        // Decoded in its code page it is the UTF-8 source, with CR LF ends.
        QString source = QString::fromStdString(readFile(sources + name + ".utf8"));
        // Decoding the shipped bytes in the file's code page must give the UTF-8 source with each
        // LF turned into CR LF; replace changes source in place.
        EXPECT_EQ(tw::DecodeCodePage(bytes, language.codePage), source.replace("\n", "\r\n"));

        // Within one window no two controls share a mnemonic: Alt with the
        // letter would press neither.
        std::map<std::string, std::map<QChar, std::string>> mnemonics;
        std::vector<KeyText> texts(std::begin(kKeys), std::end(kKeys));
        for (const tw::MessageText& m : messages)
            texts.push_back({"Messages", m.key, m.english});
        for (const KeyText& k : texts) {
            // A missing key reads as empty, which makes the checks below fail rather than aborting
            // the loop.
            const QString text = tw::DecodeCodePage(ini.ReadString(k.section, k.key).value_or(""), language.codePage);
            if (std::string(k.section) == "Messages") {
                EXPECT_FALSE(text.isEmpty()) << k.key;
                // The placeholder the wizard fills stays, once.
                for (const char* placeholder : {"%s", "%d"})
                    EXPECT_EQ(text.count(QLatin1String(placeholder)),
                              QString::fromLatin1(k.english).count(QLatin1String(placeholder)))
                        << k.key << " " << placeholder;
            }
            // U+FFFD would mean a byte the code page could not decode.
            EXPECT_FALSE(text.contains(QChar(0xFFFD))) << k.key;
            if (!visibleWords(k))
                continue;
            // bbtnOK may keep "OK" in a translation, so it is exempt from the differs-from-English
            // check and the script check.
            const bool ok = std::string(k.key) == "bbtnOK";
            if (!ok) {
                EXPECT_NE(text, QString::fromLatin1(k.english)) << k.key;
            }
            if (std::string(k.english).find('&') != std::string::npos) {
                EXPECT_EQ(text.count('&'), 1) << k.key;  // the mnemonic is kept
                const qsizetype at = text.indexOf('&');
                if (at >= 0 && at + 1 < text.size()) {
                    // Keyed by the lowercased letter after the ampersand, within each section.
                    // emplace returns false on a repeat, and other points at the key that claimed
                    // the letter first.
                    const auto [other, added] = mnemonics[k.section].emplace(text.at(at + 1).toLower(), k.key);
                    EXPECT_TRUE(added) << k.key << " and " << other->second << " share a mnemonic";
                }
            }
            if (scripts.count(ext) && !ok) {
                bool inScript = false;
                for (char32_t c : text.toUcs4())
                    for (const Script& s : scripts.at(ext))
                        inScript = inScript || (c >= s.from && c <= s.to);
                // At least one character must fall within one of the file's ranges; Latin
                // punctuation and digits alongside are allowed.
                EXPECT_TRUE(inScript) << k.key << ": " << text.toStdString();
            }
        }
    }
}

// What of the two forms' captions is cut or runs into another control.
std::set<std::string> layoutFaults()
{
    // Each fault is a text such as "Label1 cut" or "Label1 overlaps Image3", so two runs can be
    // compared as sets.
    std::set<std::string> faults;
    for (QWidget* form : std::initializer_list<QWidget*>{FormMain, FormAPList}) {
        for (QWidget* w : form->findChildren<QWidget*>()) {
            // Skips unnamed widgets, widgets whose window is a different one, and widgets for
            // which CaptionOf gives null.
            if (w->objectName().isEmpty() || w->window() != form || !tw::CaptionOf(w))
                continue;
            const std::string name = w->objectName().toStdString();
            if (auto* l = qobject_cast<QLabel*>(w)) {
                // A word-wrapping label counts as cut when its text needs more height at its
                // width; a single-line label counts as cut when its preferred width exceeds its
                // width. Example: a sizeHint width of 120 in a 100-wide label adds "name cut".
                if (l->wordWrap() ? l->heightForWidth(l->width()) > l->height() : l->sizeHint().width() > l->width())
                    faults.insert(name + " cut");
            } else if (auto* b = qobject_cast<QPushButton*>(w); b && b->sizeHint().width() > b->width()) {
                faults.insert(name + " cut");
            }
            // Only siblings are compared, meaning direct children of the same parent. A pair in
            // which both widgets carry captions is recorded once from each side.
            for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (other != w && w->geometry().intersects(other->geometry()))
                    faults.insert(name + " overlaps " + other->objectName().toStdString());
        }
    }
    return faults;
}

TEST_F(Language, EachShippedFileTranslatesTheForms)
{
    // The English layout's faults form the baseline; only faults a translation adds are reported.
    create();
    const std::set<std::string> english = layoutFaults();
    TearDown();
    for (const tw::LanguageFile& language : tw::kLanguageFiles) {
        SCOPED_TRACE(language.fileName);
        const std::string bytes = readFile(kavo::test::binDir() + "/" + language.fileName);
        // The shipped bytes are copied into the program folder, where the first candidate finds
        // them.
        write(programDir + "/" + language.fileName, bytes);
        fake.langId = language.langId;
        TestFormMain& f = select();
        const tw::TIniFile ini(bytes);
        // The dereferenced ReadString relies on every key being present, as the shipped-files test
        // requires.
        EXPECT_EQ(f.BitBtn2->text(), tw::DecodeCodePage(*ini.ReadString("FormMain", "BitBtn2"), language.codePage));
        EXPECT_EQ(FormAPList->RadioButton1->text(),
                  tw::DecodeCodePage(*ini.ReadString("FormAPList", "RadioButton1"), language.codePage));
        // After selection the bytes are unchanged: a complete file is not rewritten.
        EXPECT_EQ(readFile(programDir + "/" + language.fileName), bytes);  // complete: not written
        // The messages stay after the file is closed.
        EXPECT_EQ(f.Msg(tw::kSignatureBadText),
                  tw::DecodeCodePage(*ini.ReadString("Messages", "SignatureBad"), language.codePage));

        // Every caption shows whole and runs into no other control, as far
        // as the English texts do. The fit depends on the fonts, and wine's
        // are not Windows': there only the texts are checked.
        if (kavo::test::underWine()) {
            // TearDown runs before continue so the next language starts from fresh windows.
            TearDown();
            continue;
        }
        const std::set<std::string> faults = layoutFaults();
        std::set<std::string> added;
        // Both sets are sorted, as set_difference requires; added keeps only the faults absent
        // from the English baseline.
        std::set_difference(faults.begin(), faults.end(), english.begin(), english.end(),
                            std::inserter(added, added.end()));
        EXPECT_TRUE(added.empty()) << ::testing::PrintToString(added);
        TearDown();
    }
}

}  // namespace
