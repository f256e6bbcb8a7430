// kavo-reg: looks into and changes the registry store from a shell, with
// the verbs and the output of Windows' reg.exe.
//
//   kavo-reg query KEY [/v NAME] [/raw]
//   kavo-reg add KEY /v NAME [/t TYPE] /d DATA [/f]
//   kavo-reg delete KEY /v NAME [/f]
//
// KEY is HKCU\... or HKLM\... (or the long hive names). Exit codes: 0 done,
// 1 missing key or value or a failed change, 2 bad arguments.
#include "common/Registry.h"
#include "common/TextEscape.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "common/PathText.h"
#include "common/Win32.h"
#include <shellapi.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kavo;

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kavo-reg query KEY [/v NAME] [/raw]\n"
    "  kavo-reg add KEY /v NAME [/t TYPE] /d DATA [/f]\n"
    "  kavo-reg delete KEY /v NAME [/f]\n"
    "  kavo-reg --help | /? | --version\n"
    "KEY is HKCU\\path or HKLM\\path. TYPE is REG_SZ (the default), REG_EXPAND_SZ,\n"
    "REG_DWORD or REG_BINARY (DATA in hex digits).\n";

#ifndef KAVO_VERSION
#define KAVO_VERSION "unknown"
#endif
constexpr const char* kVersion = "kavo-reg " KAVO_VERSION "\n";

// What asks for the usage: as the first argument, or after the verb as
// reg.exe takes it ("kavo-reg query /?").
bool asksForHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?"; }

constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";
// A change of the machine hive by a user who may not make it, as reg.exe says it.
constexpr const char* kAccessDenied = "ERROR: Access is denied.";

int usageError(const std::string& why)
{
    std::cerr << "ERROR: " << escapeControls(why) << "\n" << kUsage;
    return 2;
}

struct Args {
    std::string verb;
    Hive hive = Hive::CurrentUser;
    std::string hiveName;
    std::string path;
    std::optional<std::string> name, type, data;
    bool force = false, raw = false;
};

std::string upper(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool upperEquals(const std::string& a, const char* b) { return upper(a) == b; }
bool sameText(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

bool parseKey(const std::string& key, Args& a)
{
    std::string root = key.substr(0, key.find('\\'));
    if (upperEquals(root, "HKCU") || upperEquals(root, "HKEY_CURRENT_USER")) {
        a.hive = Hive::CurrentUser;
        a.hiveName = "HKEY_CURRENT_USER";
    } else if (upperEquals(root, "HKLM") || upperEquals(root, "HKEY_LOCAL_MACHINE")) {
        a.hive = Hive::LocalMachine;
        a.hiveName = "HKEY_LOCAL_MACHINE";
    } else {
        return false;
    }
    a.path = key.size() > root.size() ? key.substr(root.size() + 1) : std::string();
    while (!a.path.empty() && a.path.back() == '\\')
        a.path.pop_back();
    return !a.path.empty();
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Names and texts come from the store, which any program of the user may
// have written: control bytes in them are shown escaped, never sent raw to
// the terminal.
void printValue(const std::string& name, const RawValue& v, bool raw)
{
    std::cout << "    " << escapeControls(name) << "    ";
    if (raw) {
        std::cout << v.type << "    " << hex(v.data) << "\n";
        return;
    }
    std::cout << regTypeName(v.type) << "    ";
    if (v.type == RegSz || v.type == RegExpandSz) {
        std::string text(v.data.begin(), v.data.end());
        std::cout << escapeControls(text.substr(0, text.find('\0')));
    } else if (v.type == RegDword && v.data.size() == 4) {
        std::uint32_t d = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | std::uint32_t(v.data[3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", d);
        std::cout << buf;
    } else {
        std::cout << hex(v.data);
    }
    std::cout << "\n";
}

int query(const Args& a)
{
    auto key = RegistryKey::open(a.hive, a.path, Access::Read, false);
    if (!key) {
        std::cerr << kNotFound << "\n";
        return 1;
    }
    // The names as they are stored; /v NAME picks one without regard to case.
    std::vector<std::string> names = key->valueNames();
    if (a.name) {
        std::erase_if(names, [&](const std::string& stored) { return !sameText(stored, *a.name); });
        if (names.empty()) {
            std::cerr << kNotFound << "\n";
            return 1;
        }
    }
    std::cout << "\n" << a.hiveName << "\\" << escapeControls(a.path) << "\n";
    for (const auto& n : names)
        if (auto v = key->readRaw(n))
            printValue(n, *v, a.raw);
    std::cout << "\n";
    return 0;
}

std::optional<RawValue> makeValue(const Args& a)
{
    RawValue v;
    v.type = RegSz;
    if (a.type) {
        auto t = regTypeFromName(upper(*a.type));  // reg.exe takes any case
        if (!t)
            return std::nullopt;
        v.type = *t;
    }
    const std::string& d = *a.data;
    if (v.type == RegSz || v.type == RegExpandSz) {
        v.data.assign(d.begin(), d.end());
        v.data.push_back(0);
    } else if (v.type == RegDword) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(d.c_str(), &end, 0);
        if (d.empty() || *end || n > 0xFFFFFFFFull)
            return std::nullopt;
        for (int i = 0; i < 4; ++i)
            v.data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    } else if (v.type == RegBinary || v.type == RegNone) {
        if (d.size() % 2)
            return std::nullopt;
        for (std::size_t i = 0; i < d.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(d[i])) ||
                !std::isxdigit(static_cast<unsigned char>(d[i + 1])))
                return std::nullopt;
            v.data.push_back(static_cast<std::uint8_t>(std::stoi(d.substr(i, 2), nullptr, 16)));
        }
    } else {
        return std::nullopt;
    }
    return v;
}

#ifndef _WIN32
// A folder made for the machine's store, and its parents, readable by every
// user whatever root's umask; a folder that exists is left as it is.
bool makeReadableFolder(const std::string& folder)
{
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeReadableFolder(folder.substr(0, slash)))
        return false;
    if (::mkdir(folder.c_str(), 0755) != 0)
        return errno == EEXIST;
    return ::chmod(folder.c_str(), 0755) == 0;
}
#endif

// A key to change. The machine hive is changed only by a user who may: on
// Windows the registry decides; on POSIX only root, in a store in the
// machine folder that every user may read (folder 0755, file 0644) and no
// one else may write.
std::unique_ptr<RegistryKey> keyToChange(const Args& a, bool create, bool& denied)
{
    denied = false;
#ifndef _WIN32
    if (a.hive == Hive::LocalMachine) {
        if (::geteuid() != 0) {
            denied = true;
            return nullptr;
        }
        const std::string store = registryStoreFile(Hive::LocalMachine);
        const std::string folder = store.substr(0, store.rfind('/'));
        if (create) {
            if (!makeReadableFolder(folder))
                return nullptr;
            const int fd = ::open(store.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0) {
                (void)!::fchmod(fd, 0644);
                ::close(fd);
            }
        }
        return RegistryKey::openStore(store, a.path, Access::All, create, false);
    }
#endif
    OpenError error = OpenError::None;
    auto key = RegistryKey::open(a.hive, a.path, Access::All, create, RegistryView::Native, &error);
    denied = error == OpenError::Denied;
    return key;
}

int add(const Args& a)
{
    auto value = makeValue(a);
    if (!value)
        return usageError("invalid type or data.");
    bool denied = false;
    auto key = keyToChange(a, true, denied);
    if (denied) {
        std::cerr << kAccessDenied << "\n";
        return 1;
    }
    if (!key) {
        std::cerr << "ERROR: The registry store could not be opened.\n";
        return 1;
    }
    if (!a.force && key->readRaw(*a.name)) {
        std::cerr << "ERROR: Value " << escapeControls(*a.name) << " exists; use /f to overwrite it.\n";
        return 1;
    }
    if (!key->writeRaw(*a.name, *value)) {
        std::cerr << "ERROR: The value could not be written.\n";
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

int remove(const Args& a)
{
    bool denied = false;
    auto key = keyToChange(a, false, denied);
    if (denied) {
        std::cerr << kAccessDenied << "\n";
        return 1;
    }
    if (!key || !key->readRaw(*a.name)) {
        std::cerr << kNotFound << "\n";
        return 1;
    }
    if (!key->deleteValue(*a.name)) {
        std::cerr << "ERROR: The value could not be deleted.\n";
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

}  // namespace

namespace {

// The arguments in UTF-8. On Windows argv is in the code page, which may
// lack the letters of a path: the wide command line instead.
std::vector<std::string> utf8Arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> args;
    int n = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i)
            args.push_back(utf8FromWide(wide[i]));
        LocalFree(wide);
    }
    return args;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args = utf8Arguments(argc, argv);
    if (args.empty())
        return usageError("no operation given.");
    // Asked for, the usage and the version go to standard output and are no error.
    if (asksForHelp(args[0]) || (args.size() == 2 && asksForHelp(args[1]))) {
        std::cout << kUsage;
        return std::cout.flush() ? 0 : 1;
    }
    if (args[0] == "--version" && args.size() == 1) {
        std::cout << kVersion;
        return std::cout.flush() ? 0 : 1;
    }
    Args a;
    a.verb = args[0];
    for (auto& c : a.verb)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (a.verb != "query" && a.verb != "add" && a.verb != "delete")
        return usageError("unknown operation '" + args[0] + "'.");
    if (args.size() < 2 || !parseKey(args[1], a))
        return usageError("a key such as HKCU\\Software\\KAVO\\Tidewell is needed.");
    for (std::size_t i = 2; i < args.size(); ++i) {
        std::string opt = args[i];
        for (auto& c : opt)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto next = [&](std::optional<std::string>& into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        if ((opt == "/v" && next(a.name)) || (opt == "/t" && next(a.type)) ||
            (opt == "/d" && next(a.data)))
            continue;
        if (opt == "/f")
            a.force = true;
        else if (opt == "/raw" && a.verb == "query")
            a.raw = true;
        else
            return usageError("invalid option '" + args[i] + "'.");
    }
    if (a.verb == "query") {
        if (a.type || a.data || a.force)
            return usageError("query takes /v and /raw only.");
        return query(a);
    }
    if (!a.name)
        return usageError("/v NAME is needed.");
    if (a.verb == "add") {
        if (!a.data)
            return usageError("/d DATA is needed.");
        return add(a);
    }
    if (a.type || a.data)
        return usageError("delete takes /v and /f only.");
    return remove(a);
}
