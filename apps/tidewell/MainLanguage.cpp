// TFormMain: the language selection, run once when the main window is
// first shown.
#include "apps/tidewell/Main.h"

#include "apps/tidewell/Aplist.h"
#include "apps/tidewell/LangIni.h"
#include "apps/tidewell/Language.h"
#include "common/PathText.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <QFileInfo>

namespace tidewell {

// Walks kLanguageFiles in order and returns the first entry whose langId matches; a null result
// makes SelectLanguage return and leaves the window's texts as they are.
const LanguageFile* LanguageFileFor(std::uint16_t langId)
{
    for (const LanguageFile& l : kLanguageFiles)
        if (l.langId == langId)
            return &l;
    return nullptr;
}

std::string ReadAppPath()
{
    // A value longer than this many characters is treated as if it were absent.
    constexpr std::size_t kBufferSize = 260;
    // Older 32-bit programs wrote it: on 64-bit Windows it lies in the 32-bit view.
    auto key = kavo::RegistryKey::open(kavo::Hive::LocalMachine, kavo::settings::kKestrelKeyPath,
                                       kavo::Access::Read, false, kavo::RegistryView::Wow32);
    // A missing key or value gives an empty path, so the second language candidate becomes the
    // bare file name.
    if (!key)
        return std::string();
    const std::optional<kavo::RawValue> value = key->readRaw(kavo::settings::kAppPath);
    if (!value)
        return std::string();
    std::string text(value->data.begin(), value->data.end());
    // The buffer counts characters, not the bytes of their UTF-8.
    if (kavo::pathLength(text) > kBufferSize)
        return std::string();
    // The text ends at its first NUL, which drops any terminator stored with the value; with no
    // NUL, npos keeps the whole string.
    return text.substr(0, text.find('\0'));
}

std::vector<std::string> LanguageCandidates(const std::string& programFile, const std::string& appPath,
                                            const std::string& appDir, const std::string& fileName)
{
    // The program folder keeps its trailing separator, so "C:\App\tw.exe" gives "C:\App\"; a name
    // with no separator gives an empty folder.
    const std::size_t slash = programFile.find_last_of("/\\");
    const std::string programFolder = slash == std::string::npos ? std::string() : programFile.substr(0, slash + 1);
    const char sep = kavo::platform::kSeparator;
    // The order of these three paths is the search order. appPath is joined to the name directly,
    // so it needs its own trailing separator.
    return {programFolder + fileName, appPath + fileName,
            appDir + sep + kUpdateFolder + sep + fileName};
}

std::optional<std::string> FindLanguageFile(const std::vector<std::string>& candidates)
{
    // The first path that names an existing regular file wins. Empty entries and folders are
    // passed over.
    for (const std::string& path : candidates)
        if (!path.empty() && QFileInfo(QString::fromUtf8(path)).isFile())
            return path;
    return std::nullopt;
}

}  // namespace tidewell

void TFormMain::SelectLanguage()
{
    namespace p = kavo::platform;
    const std::string appPath = tidewell::ReadAppPath();
    const tidewell::LanguageFile* language = tidewell::LanguageFileFor(p::systemDefaultLangId());
    if (!language)
        return;
    const std::optional<std::string> path = tidewell::FindLanguageFile(
        tidewell::LanguageCandidates(p::ownProgramFile(), appPath, AppDir, language->fileName));
    if (!path)
        return;

    // The form list, both code pages and the file name are all set before either support is
    // opened.
    LngINISupp1->Forms = {this, FormAPList};
    LngINISupp1->CodePage = language->codePage;
    MsgINISupp1->CodePage = language->codePage;
    LngINISupp1->FileName = *path;
    LngINISupp1->Open();
    MsgINISupp1->FileName = *path;
    MsgINISupp1->Open();
    // Both are closed only after both have been opened from the same file.
    LngINISupp1->Close();
    MsgINISupp1->Close();
}

QString TFormMain::Msg(const tidewell::MessageText& text) const
{
    // The key and the English text, both Latin-1 byte strings, are handed to GetMsg together.
    return MsgINISupp1->GetMsg(QString::fromLatin1(text.key), QString::fromLatin1(text.english));
}
