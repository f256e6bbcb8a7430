// Win32 services (built on Windows only).
#ifdef _WIN32
#include "platform/EventWait.h"
#include "platform/Platform.h"
#include "platform/Protection.h"

#include "common/PathText.h"

#include <QCoreApplication>
#include <QTimer>

#include "common/Win32.h"
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <optional>
#include <vector>

namespace kavo::platform {

namespace {

// The path calls give the length written, or the size needed when the
// buffer is too small: a result of 0 or at or above the buffer's size is
// a failure, never a length to read.
bool fits(unsigned long n, std::size_t size) { return n > 0 && n < size; }

class Win32Child : public ChildProcess {
public:
    explicit Win32Child(HANDLE h) : m_handle(h) {}
    ~Win32Child() override { CloseHandle(m_handle); }  // closing never ends the program
    std::int64_t id() const override { return static_cast<std::int64_t>(GetProcessId(m_handle)); }
    HANDLE m_handle;
};

// ERROR_ELEVATION_REQUIRED, which MinGW's headers lack: the program's
// manifest asks for an administrator.
constexpr DWORD kElevationRequired = 740;

// A program file as the first word of its command line: in quotes, which
// no Windows file name can hold.
std::wstring quotedProgram(const std::wstring& path) { return L"\"" + path + L"\""; }

class Win32Services : public Services {
public:
    std::string tempFolder() override
    {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        // No folder at all rather than a guess: the callers clear and
        // remove folders directly below this one.
        return fits(n, MAX_PATH + 1) ? utf8FromWide(std::wstring_view(buf, n)) : std::string();
    }
    std::string systemFolder() override
    {
        wchar_t buf[256];
        UINT n = GetSystemDirectoryW(buf, 256);
        return fits(n, 256) ? utf8FromWide(std::wstring_view(buf, n)) : std::string();
    }
    std::string currentDirectory() override
    {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buf);
        return fits(n, MAX_PATH + 1) ? utf8FromWide(std::wstring_view(buf, n)) : std::string();
    }
    std::string ownProgramFile() override
    {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH + 1);
        return fits(n, MAX_PATH + 1) ? utf8FromWide(std::wstring_view(buf, n)) : std::string();
    }
    std::size_t searchPath(const std::string& folder, const std::string& file, std::string* found,
                           std::size_t bufferSize) override
    {
        const std::wstring wideFolder = wideFromUtf8(folder), wideFile = wideFromUtf8(file);
        if (wideFolder.empty() || wideFile.empty())
            return 0;
        // The buffer holds bufferSize characters, as Windows counts them.
        std::vector<wchar_t> buf(bufferSize);
        const DWORD n = SearchPathW(wideFolder.c_str(), wideFile.c_str(), nullptr, static_cast<DWORD>(buf.size()),
                                    buf.data(), nullptr);
        if (!fits(n, buf.size()))
            return 0;
        if (found)
            *found = utf8FromWide(std::wstring_view(buf.data(), n));
        return n;
    }
    std::unique_ptr<ChildProcess> startProgram(const std::string& path) override
    {
        const std::wstring program = wideFromUtf8(path);
        if (program.empty())
            return nullptr;
        // Started directly, not through the shell: the shell would check
        // the zone mark of a program unpacked from a downloaded zip at
        // every start. The program shows its window as it would when
        // opened from the shell, and inherits the current folder.
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOWDEFAULT;
        PROCESS_INFORMATION pi{};
        std::wstring commandLine = quotedProgram(program);
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                           &pi)) {
            CloseHandle(pi.hThread);
            return std::make_unique<Win32Child>(pi.hProcess);
        }
        if (GetLastError() != kElevationRequired)
            return nullptr;
        // A setup program whose manifest asks for an administrator: only
        // the shell can ask the user for that; still without its zone check.
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // No error box of the shell's own: the caller tells the user.
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS;
        info.lpVerb = L"open";
        info.lpFile = program.c_str();
        info.nShow = SW_SHOWDEFAULT;
        if (!ShellExecuteExW(&info) || !info.hProcess)
            return nullptr;
        return std::make_unique<Win32Child>(info.hProcess);
    }
    WaitResult waitForProgram(ChildProcess& child, int timeoutMs, int* exitCode) override
    {
        auto& c = static_cast<Win32Child&>(child);
        DWORD r = WaitForSingleObject(c.m_handle, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        if (r == WAIT_TIMEOUT)
            return WaitResult::TimedOut;
        if (r != WAIT_OBJECT_0)
            return WaitResult::Failed;
        DWORD code = 0;
        GetExitCodeProcess(c.m_handle, &code);
        if (exitCode)
            *exitCode = static_cast<int>(code);
        return WaitResult::Exited;
    }
    WaitResult waitForProgramWithEvents(ChildProcess& child, int timeoutMs, int* exitCode) override
    {
        if (!QCoreApplication::instance())
            return waitForProgram(child, timeoutMs, exitCode);
        auto& c = static_cast<Win32Child&>(child);
        detail::EventWait wait(timeoutMs);
        // The process handle is looked at every few milliseconds from the
        // loop itself, which meanwhile dispatches the window messages (no
        // thread of the system's pool posts to objects of this wait).
        const auto look = [&] {
            const DWORD now = WaitForSingleObject(c.m_handle, 0);
            if (now == WAIT_OBJECT_0)
                wait.finish(WaitResult::Exited);
            else if (now != WAIT_TIMEOUT)
                wait.finish(WaitResult::Failed);
        };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, look);
        poll.start(5);
        look();
        const WaitResult result = wait.run();
        if (result == WaitResult::Exited && exitCode) {
            DWORD code = 0;
            GetExitCodeProcess(c.m_handle, &code);
            *exitCode = static_cast<int>(code);
        }
        return result;
    }
    bool copyFile(const std::string& from, const std::string& to, bool failIfExists) override
    {
        const std::wstring source = wideFromUtf8(from), target = wideFromUtf8(to);
        return !source.empty() && !target.empty() &&
               CopyFileW(source.c_str(), target.c_str(), failIfExists ? TRUE : FALSE) != 0;
    }
    bool topLevelWindowExists(const std::string& title) override
    {
        return FindWindowA(nullptr, title.c_str()) != nullptr;
    }
    OsVersion osVersion() override
    {
        OSVERSIONINFOA info{};
        info.dwOSVersionInfoSize = sizeof info;
#ifdef _MSC_VER
#pragma warning(suppress : 4996)
#endif
        GetVersionExA(&info);
        OsVersion v;
        v.platformId = static_cast<int>(info.dwPlatformId);
        v.major = static_cast<int>(info.dwMajorVersion);
        v.minor = static_cast<int>(info.dwMinorVersion);
        return v;
    }
    std::uint16_t systemDefaultLangId() override { return GetSystemDefaultLangID(); }
    void beep(Beep kind) override
    {
        MessageBeep(kind == Beep::Question ? MB_ICONQUESTION
                    : kind == Beep::Asterisk ? MB_ICONASTERISK
                    : kind == Beep::Warning ? MB_ICONWARNING
                    : kind == Beep::Error   ? MB_ICONHAND
                                            : MB_OK);
    }
};

}  // namespace

namespace {

std::string sidString(PSID sid)
{
    LPWSTR text = nullptr;
    if (!sid || !IsValidSid(sid) || !ConvertSidToStringSidW(sid, &text))
        return {};
    std::string s = utf8FromWide(text);
    LocalFree(text);
    return s;
}

std::string tokenUserSid(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string sid;
    if (size >= sizeof(TOKEN_USER)) {
        std::vector<unsigned char> buf(size);
        if (GetTokenInformation(token, TokenUser, buf.data(), size, &size))
            sid = sidString(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
    }
    CloseHandle(token);
    return sid;
}

// A path call that gives the length written, or the size needed (with its
// terminating zero) when the buffer is too small.
template <typename Call>
std::wstring grownPath(Call call)
{
    std::vector<wchar_t> buf(MAX_PATH + 1);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = call(buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size())
            return std::wstring(buf.data(), n);
        buf.resize(n + 1);
    }
    return {};
}

// The folder that holds `path` (a full path): with its separator when it
// is a drive's root ("C:\").
std::wstring folderOf(const std::wstring& path)
{
    const std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos)
        return {};
    std::wstring folder = path.substr(0, sep);
    if (folder.empty() || folder.back() == L':')
        folder = path.substr(0, sep + 1);
    return folder;
}

// The owner and access list of a file or folder, as the trust decision
// sees them. Nothing when they cannot be read.
std::optional<AccessList> readAccessList(const std::wstring& path, const std::string& me)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return std::nullopt;
    AccessList list;
    list.owner = sidKind(sidString(owner), me);
    list.present = dacl != nullptr;
    bool complete = true;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || !ace) {
            complete = false;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        AccessEntry entry;
        // Every kind of entry has its mask right after the header.
        entry.mask = static_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask;
        entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
            entry.who = sidKind(sidString(reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart)), me);
            break;
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
            entry.type = AccessEntry::Deny;
            break;
        default:
            // Allow entries of other layouts: whose they are is not read,
            // so they count as anyone's.
            entry.who = SidKind::Other;
            break;
        }
        list.entries.push_back(entry);
    }
    LocalFree(sd);
    if (!complete)
        return std::nullopt;
    return list;
}

bool protectedObject(const std::wstring& path, bool folder, const std::string& me)
{
    const std::optional<AccessList> list = path.empty() ? std::nullopt : readAccessList(path, me);
    return list && accessListProtects(*list, folder);
}

}  // namespace

std::string processUserSid(std::uint32_t pid)
{
    if (pid == 0)
        return tokenUserSid(GetCurrentProcess());
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    std::string sid = tokenUserSid(process);
    CloseHandle(process);
    return sid;
}

bool ownedAndProtected(const std::string& path)
{
    const std::wstring given = wideFromUtf8(path);
    if (given.empty())
        return false;
    const std::wstring full = grownPath([&](wchar_t* buf, DWORD size) {
        return GetFullPathNameW(given.c_str(), size, buf, nullptr);
    });
    const std::string me = processUserSid();
    if (full.empty() || me.empty())
        return false;
    // Where a link really leads: its folder is checked too.
    HANDLE file = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring real = grownPath([&](wchar_t* buf, DWORD size) {
        return GetFinalPathNameByHandleW(file, buf, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    CloseHandle(file);
    if (real.empty())
        return false;
    // The file (through a link), the folder it was found in, and the
    // folder that really holds it.
    return protectedObject(full, false, me) && protectedObject(folderOf(full), true, me) &&
           protectedObject(folderOf(real), true, me);
}

Services& nativeServices()
{
    static Win32Services s;
    return s;
}

}  // namespace kavo::platform
#endif
