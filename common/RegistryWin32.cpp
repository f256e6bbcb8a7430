// Windows registry backend (built on Windows only).
#ifdef _WIN32
#include "common/RegistryBackend.h"

#include "common/PathText.h"
#include "common/Win32.h"

#include <cstring>

namespace kavo {

namespace {

// Names, key paths and texts are UTF-8 here and UTF-16 in the registry:
// the wide calls are used, whatever the code page.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A value's data as the registry holds it: texts in UTF-16, the rest as
// they are. False for a text that is not UTF-8.
bool toStored(const RawValue& value, std::vector<std::uint8_t>& stored)
{
    // Non-text types, and text with no bytes, are stored exactly as given.
    if (!isText(value.type) || value.data.empty()) {
        stored = value.data;
        return true;
    }
    // An empty result for non-empty input is taken as text that is not UTF-8.
    const std::wstring wide =
        wideFromUtf8(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
    if (wide.empty())
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wide.data());
    // No terminator is added: the zeros stored are those in the UTF-8 data. Example: "ab\0" (3
    // bytes) becomes 3 wide characters, that is 6 bytes.
    stored.assign(bytes, bytes + wide.size() * sizeof(wchar_t));
    return true;
}

// The data the registry gave back, texts in UTF-8 (with any zeros they hold).
std::vector<std::uint8_t> fromStored(DWORD type, std::vector<std::uint8_t> data)
{
    // Non-text data is returned unchanged. Text shorter than one wide character comes back empty.
    if (!isText(type) || data.size() < sizeof(wchar_t))
        return isText(type) ? std::vector<std::uint8_t>() : data;
    // An odd trailing byte is dropped: 5 bytes give 2 wide characters.
    std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
    const std::string utf8 = utf8FromWide(wide);
    return std::vector<std::uint8_t>(utf8.begin(), utf8.end());
}

// A value's name for the wide calls; the empty name is the key's default value.
std::wstring valueName(const std::string& name) { return wideFromUtf8(name); }

// Owns the open HKEY and closes it when destroyed.
class Win32Key : public RegistryBackend {
public:
    explicit Win32Key(HKEY key) : m_key(key) {}
    ~Win32Key() override { RegCloseKey(m_key); }

    std::optional<RawValue> read(const std::string& name) override
    {
        const std::wstring wideName = valueName(name);
        // Only the empty name may convert to an empty wide name. Any other empty result means the
        // name is not UTF-8, and the value is reported absent.
        if (wideName.empty() && !name.empty())
            return std::nullopt;
        DWORD type = 0, size = 0;
        // The first query asks only for the size. The second fills a buffer of that size and may
        // report fewer bytes, which the resize below keeps.
        if (RegQueryValueExW(m_key, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::vector<std::uint8_t> data(size);
        if (RegQueryValueExW(m_key, wideName.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(),
                             &size) != ERROR_SUCCESS)
            return std::nullopt;
        data.resize(size);
        RawValue v;
        v.type = type;
        v.data = fromStored(type, std::move(data));
        return v;
    }

    bool write(const std::string& name, const RawValue& value) override
    {
        const std::wstring wideName = valueName(name);
        std::vector<std::uint8_t> stored;
        if ((wideName.empty() && !name.empty()) || !toStored(value, stored))
            return false;
        // An empty value is written with a null data pointer and size 0.
        return RegSetValueExW(m_key, wideName.c_str(), 0, value.type, stored.empty() ? nullptr : stored.data(),
                              static_cast<DWORD>(stored.size())) == ERROR_SUCCESS;
    }

    bool remove(const std::string& name) override
    {
        const std::wstring wideName = valueName(name);
        if (wideName.empty() && !name.empty())
            return false;
        LONG rc = RegDeleteValueW(m_key, wideName.c_str());
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }

    std::vector<std::string> names() override
    {
        std::vector<std::string> out;
        // This buffer holds the longest value name the registry allows plus its terminator, so
        // enumeration does not stop on a long name.
        std::vector<wchar_t> name(16384);
        for (DWORD i = 0;; ++i) {
            DWORD len = static_cast<DWORD>(name.size());
            // The loop ends on ERROR_NO_MORE_ITEMS, and also on any other failure, so the list may
            // be cut short.
            if (RegEnumValueW(m_key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            // On success, len is the name's length in characters without its terminator.
            out.push_back(utf8FromWide(std::wstring_view(name.data(), len)));
        }
        return out;
    }

private:
    HKEY m_key;
};

}  // namespace

namespace {

// Native adds no flag, so the process's own view is used.
REGSAM viewFlag(RegistryView view)
{
    switch (view) {
    case RegistryView::Wow64:
        return KEY_WOW64_64KEY;
    case RegistryView::Wow32:
        return KEY_WOW64_32KEY;
    case RegistryView::Native:
        break;
    }
    return 0;
}

}  // namespace

std::unique_ptr<RegistryBackend> openWin32Key(Hive hive, const std::string& path, Access access,
                                              bool create, RegistryView view, OpenError* error)
{
    HKEY root = hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    REGSAM sam = access == Access::Read ? KEY_READ
                 : access == Access::Write ? KEY_WRITE
                                           : KEY_ALL_ACCESS;
    sam |= viewFlag(view);
    const std::wstring widePath = wideFromUtf8(path);
    HKEY key = nullptr;
    LONG rc;
    // A path that is not UTF-8 is refused without calling the registry, and the failure is
    // reported as Failed.
    if (widePath.empty() && !path.empty())
        rc = ERROR_INVALID_PARAMETER;
    else if (create)
        rc = RegCreateKeyExW(root, widePath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key,
                             nullptr);
    else
        rc = RegOpenKeyExW(root, widePath.c_str(), 0, sam, &key);
    if (rc != ERROR_SUCCESS) {
        // Only "not found" and "access denied" get their own codes. Every other error is Failed.
        if (error)
            *error = rc == ERROR_FILE_NOT_FOUND ? OpenError::Missing
                     : rc == ERROR_ACCESS_DENIED ? OpenError::Denied
                                                 : OpenError::Failed;
        return nullptr;
    }
    return std::make_unique<Win32Key>(key);
}

MachineValue readWin32MachineValue(const std::string& path, const std::string& name, RegistryView view)
{
    MachineValue out;
    const std::wstring widePath = wideFromUtf8(path), wideName = valueName(name);
    HKEY key = nullptr;
    // Only KEY_QUERY_VALUE is asked for, the least access a read needs.
    LONG rc = (widePath.empty() && !path.empty()) || (wideName.empty() && !name.empty())
                  ? ERROR_INVALID_PARAMETER
                  : RegOpenKeyExW(HKEY_LOCAL_MACHINE, widePath.c_str(), 0, KEY_QUERY_VALUE | viewFlag(view), &key);
    // A missing key means an absent value. Every other open failure is Unreadable.
    if (rc == ERROR_FILE_NOT_FOUND)
        return out;
    out.state = MachineValue::State::Unreadable;  // denied, or any other failure
    if (rc != ERROR_SUCCESS)
        return out;
    // The size may change between the two calls: ask again while it grows.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0, size = 0;
        rc = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS)
            break;
        std::vector<std::uint8_t> data(size);
        rc = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        // When the value grew after the size query, the buffer is sized again, up to four tries.
        // If all four fail this way, rc stays ERROR_MORE_DATA and the state stays Unreadable.
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc == ERROR_SUCCESS) {
            data.resize(size);
            out.state = MachineValue::State::Present;
            out.value.type = type;
            out.value.data = fromStored(type, std::move(data));
        }
        break;
    }
    // The key opened but the value is missing, so the value is absent and not unreadable.
    if (rc == ERROR_FILE_NOT_FOUND)
        out.state = MachineValue::State::Absent;
    RegCloseKey(key);
    return out;
}

bool deleteRegistryTree(Hive hive, const std::string& path, RegistryView view)
{
    HKEY root = hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const REGSAM wow = viewFlag(view);
    const std::wstring widePath = wideFromUtf8(path);
    // An empty or non-UTF-8 path is refused, so the hive root itself is never emptied.
    if (widePath.empty())
        return false;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(root, widePath.c_str(), 0, KEY_ALL_ACCESS | wow, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return true;
    if (rc != ERROR_SUCCESS)
        return false;
    // With a null subkey, RegDeleteTreeW deletes the key's subkeys and values but not the key
    // itself. RegDeleteKeyExW then removes the key in the same view.
    rc = RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return false;
    rc = RegDeleteKeyExW(root, widePath.c_str(), wow, 0);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace kavo
#endif
