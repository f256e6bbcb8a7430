// Folders of the user's own: the Downloads folder, and where a file may be
// saved.
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef _WIN32
#include "common/Win32.h"
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <QStandardPaths>
#endif

namespace kavo::platform {

std::string downloadsFolder()
{
#ifdef _WIN32
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = QString::fromWCharArray(path).toUtf8().toStdString();
    CoTaskMemFree(path);
    return folder;
#else
    // The XDG download folder (user-dirs.dirs), else ~/Downloads.
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toUtf8().toStdString();
#endif
}

bool canMakeFileIn(const std::string& folder)
{
    if (folder.empty())
        return false;
    // Tried, not judged from attributes: on Windows only the folder's access
    // list tells, and a read-only mount shows nothing in the mode bits.
    QTemporaryFile probe(QDir(QString::fromUtf8(folder)).filePath(QStringLiteral(".kavo-write-XXXXXX")));
    return probe.open();
}

std::string saveFolderFor(const std::string& preferred)
{
    if (canMakeFileIn(preferred))
        return preferred;
    const std::string downloads = downloadsFolder();
    if (!downloads.empty() && QFileInfo(QString::fromUtf8(downloads)).isDir())
        return QDir::toNativeSeparators(QString::fromUtf8(downloads)).toUtf8().toStdString();
    return preferred;
}

}  // namespace kavo::platform
