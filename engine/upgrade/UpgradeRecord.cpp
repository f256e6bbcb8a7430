/*
 * Locates the user's record file and KAVO data folder for each platform, turns an UpgradeEntry
 * into one JSON line, and appends that line. append makes the folder, opens the file for appending
 * and waits for an exclusive lock. It then starts the line afresh when the last byte is not a line
 * end, writes it in one call and closes the file. dataFolder also gives the package-work lock its
 * folder.
 */
#include "engine/upgrade/UpgradeRecord.h"

#include <QDateTime>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "common/Win32.h"

#include <QStandardPaths>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavo::record {

namespace {

constexpr char kFolder[] = "KAVO";
constexpr char kFileName[] = "upgrades.jsonl";

std::string jsonString(const std::string& text)
{
    QString out = "\"";
    for (QChar c : QString::fromUtf8(text)) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QString::asprintf("\\u%04x", c.unicode());
        else
            out += c;
    }
    out += '"';
    return out.toUtf8().toStdString();
}

// An absent text becomes the bare JSON null, not a quoted string.
std::string jsonOptional(const std::optional<std::string>& text)
{
    return text ? jsonString(*text) : "null";
}

#ifdef _WIN32
std::wstring wide(const std::string& utf8)
{
    return QString::fromUtf8(utf8).toStdWString();
}

std::string lastError()
{
    return std::to_string(GetLastError());
}

// Makes `folder` and the folders above it that are missing.
bool makeFolders(const std::string& folder)
{
    for (std::size_t at = 0; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '\\' && folder[at] != '/')
            continue;
        // A part that cannot be made (a drive, a share's server, one that
        // exists) is passed over: whether the folder is there at the end decides.
        const std::string part = folder.substr(0, at);
        if (!part.empty())
            CreateDirectoryW(wide(part).c_str(), nullptr);
    }
    const DWORD attributes = GetFileAttributesW(wide(folder).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
#else
std::string lastError()
{
    return std::strerror(errno);
}

// Makes `folder` and the folders above it that are missing, with mode 0700.
bool makeFolders(const std::string& folder)
{
    // Starting at 1 skips the empty prefix before a leading slash, so "/home/u/KAVO" tries
    // "/home", "/home/u" and then the full path. Mode 0700 applies only to folders made here.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    // EEXIST also passes when the name is a plain file, so stat confirms that a directory is
    // there.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
#endif

std::string folderOf(const std::string& file)
{
    // A bare file name has no folder and gives empty, which makes append skip making folders.
    const std::size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace


const char* signatureName(Signature signature)
{
    switch (signature) {
    case Signature::Counted: return "counted";
    case Signature::None: return "none";
    case Signature::Refused: return "refused";
    }
    return "none";
}

std::string recordFile()
{
#ifdef _WIN32
    // %LOCALAPPDATA% as the user's environment has it, else the known folder.
    std::wstring local(32768, L'\0');
    // GetEnvironmentVariableW returns the length without its terminator when the value fits, 0
    // when the variable is unset, and the needed size when it does not fit. Only 0 < n < size
    // therefore means a value was read.
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
    std::string base;
    if (n > 0 && n < local.size()) {
        local.resize(n);
        base = QString::fromStdWString(local).toUtf8().toStdString();
    } else {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toUtf8().toStdString();
        for (char& c : base)
            if (c == '/')
                c = '\\';
    }
    if (base.empty())
        return {};
    return base + '\\' + kFolder + '\\' + kFileName;
#else
    // A relative $XDG_DATA_HOME is not one and is passed over.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.local/share";
    }
    // Trailing slashes are trimmed, so "/data//" gives "/data/KAVO/upgrades.jsonl".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + '/' + kFolder + '/' + kFileName;
#endif
}

std::string dataFolder()
{
    const std::string file = recordFile();
    const std::string folder = file.empty() ? std::string() : folderOf(file);
    if (folder.empty() || !makeFolders(folder))
        return {};
#ifdef _WIN32
    // The trailing separator lets callers append a file name directly, as the package-work lock
    // does.
    return folder + '\\';
#else
    return folder + '/';
#endif
}

std::string utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

std::string formatLine(const UpgradeEntry& e)
{
    // Non-finite, zero and negative durations are written as 0.0; any other value gets one
    // decimal, so 12.34 becomes 12.3.
    double seconds = std::isfinite(e.seconds) && e.seconds > 0 ? e.seconds : 0.0;
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds);
    return "{\"time\":" + jsonString(e.time.empty() ? utcNow() : e.time) + ",\"address\":" + jsonString(e.address) +
           ",\"before\":" + jsonOptional(e.before) + ",\"package\":" + jsonString(e.package) +
           ",\"sha256\":" + jsonString(e.sha256) + ",\"signature\":" + jsonString(signatureName(e.signature)) +
           ",\"after\":" + jsonOptional(e.after) + ",\"result\":" + jsonString(resultName(e.result)) +
           ",\"seconds\":" + secondsText + ",\"detail\":" + jsonString(e.detail) + "}\n";
}

bool append(const UpgradeEntry& entry, std::string* error, const std::string& fileGiven)
{
    std::string ignored;
    // A null error pointer sends the reason into a local string, so every path can still assign
    // why.
    std::string& why = error ? *error : ignored;
    const std::string file = fileGiven.empty() ? recordFile() : fileGiven;
    if (file.empty()) {
        why = "no folder for the record of upgrades";
        return false;
    }
    // The line is formatted before the lock is taken, so an empty time records the moment before
    // any wait for other writers.
    std::string line = formatLine(entry);
#ifdef _WIN32
    const std::string folder = folderOf(file);
    if (!folder.empty() && !makeFolders(folder)) {
        why = "cannot make " + folder + " (error " + lastError() + ")";
        return false;
    }
    // Appending only: every write goes to the end of the file as it is then.
    HANDLE h = CreateFileW(wide(file).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = "cannot open " + file + " (error " + lastError() + ")";
        return false;
    }
    // The lock is one byte far beyond any data, so readers are never held up.
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    // Without LOCKFILE_FAIL_IMMEDIATELY, this call waits until other writers release the same
    // byte.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        why = "cannot lock " + file + " (error " + lastError() + ")";
        CloseHandle(h);
        return false;
    }
    LARGE_INTEGER size{};
    // For a non-empty file, the byte at size-1 is read. If the file ends in "}" without a line
    // end, the new line is prefixed with "\n".
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
        OVERLAPPED last{};
        last.Offset = static_cast<DWORD>(size.QuadPart - 1);
        last.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char c = '\n';
        DWORD got = 0;
        if (ReadFile(h, &c, 1, &got, &last) && got == 1 && c != '\n')
            line.insert(line.begin(), '\n');
    }
    DWORD written = 0;
    const bool ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    if (!ok)
        why = "cannot write to " + file + " (error " + lastError() + ")";
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
    return ok;
#else
    const std::string folder = folderOf(file);
    if (!folder.empty() && !makeFolders(folder)) {
        why = "cannot make " + folder + ": " + lastError();
        return false;
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = "cannot open " + file + ": " + lastError();
        return false;
    }
    int locked;
    // The lock blocks until other writers release it, and the call is retried only when a signal
    // interrupts the wait.
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        why = "cannot lock " + file + ": " + lastError();
        ::close(fd);
        return false;
    }
    struct stat st;
    off_t before = -1;
    if (::fstat(fd, &st) == 0) {
        before = st.st_size;
        // A FIFO, a device or any other non-regular file is refused before anything is written.
        if (!S_ISREG(st.st_mode)) {
            why = file + " is not a file";
            ::close(fd);
            return false;
        }
        // The line before ours was left unended: ours starts on its own.
        char c = '\n';
        // fd was opened write-only, so a second, read-only descriptor is needed to read the last
        // byte with pread at before-1.
        const int reader = before > 0 ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
        if (reader >= 0) {
            if (::pread(reader, &c, 1, before - 1) == 1 && c != '\n')
                line.insert(line.begin(), '\n');
            ::close(reader);
        }
    }
    ssize_t n;
    while ((n = ::write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    // A count n of zero or more but below line.size() is reported with the disk-full text. A
    // partial write, say 40 of 120 bytes, is cut back to the size that fstat gave.
    bool ok = n == static_cast<ssize_t>(line.size());
    if (!ok) {
        why = "cannot write to " + file + ": " + (n < 0 ? lastError() : "the disk is full");
        // A piece of a line would spoil the next one: it goes again.
        if (n > 0 && before >= 0)
            (void)!::ftruncate(fd, before);
    }
    // Closing also drops the flock lock. A close error is reported only when the write itself
    // succeeded, so an earlier reason is kept.
    if (::close(fd) != 0 && ok) {
        why = "cannot write to " + file + ": " + lastError();
        ok = false;
    }
    return ok;
#endif
}

}  // namespace kavo::record
