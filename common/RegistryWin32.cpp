// Windows registry backend (built on Windows only).
#ifdef _WIN32
#include "RegistryBackend.h"

#include "Win32.h"

namespace kavo {

namespace {

class Win32Key : public RegistryBackend {
public:
    explicit Win32Key(HKEY key) : m_key(key) {}
    ~Win32Key() override { RegCloseKey(m_key); }

    std::optional<RawValue> read(const std::string& name) override
    {
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(m_key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        RawValue v;
        v.type = type;
        v.data.resize(size);
        if (RegQueryValueExA(m_key, name.c_str(), nullptr, &type,
                             v.data.empty() ? nullptr : v.data.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        v.data.resize(size);
        return v;
    }

    bool write(const std::string& name, const RawValue& value) override
    {
        return RegSetValueExA(m_key, name.c_str(), 0, value.type,
                              value.data.empty() ? nullptr : value.data.data(),
                              static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
    }

    bool remove(const std::string& name) override
    {
        LONG rc = RegDeleteValueA(m_key, name.c_str());
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }

    std::vector<std::string> names() override
    {
        std::vector<std::string> out;
        for (DWORD i = 0;; ++i) {
            char name[16384];
            DWORD len = sizeof name;
            if (RegEnumValueA(m_key, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            out.emplace_back(name, len);
        }
        return out;
    }

private:
    HKEY m_key;
};

}  // namespace

namespace {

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
    HKEY key = nullptr;
    LONG rc;
    if (create)
        rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam,
                             nullptr, &key, nullptr);
    else
        rc = RegOpenKeyExA(root, path.c_str(), 0, sam, &key);
    if (rc != ERROR_SUCCESS) {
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
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | viewFlag(view), &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return out;
    out.state = MachineValue::State::Unreadable;  // denied, or any other failure
    if (rc != ERROR_SUCCESS)
        return out;
    // The size may change between the two calls: ask again while it grows.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0, size = 0;
        rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS)
            break;
        std::vector<std::uint8_t> data(size);
        rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc == ERROR_SUCCESS) {
            data.resize(size);
            out.state = MachineValue::State::Present;
            out.value.type = type;
            out.value.data = std::move(data);
        }
        break;
    }
    if (rc == ERROR_FILE_NOT_FOUND)
        out.state = MachineValue::State::Absent;
    RegCloseKey(key);
    return out;
}

bool deleteRegistryTree(Hive hive, const std::string& path, RegistryView view)
{
    HKEY root = hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const REGSAM wow = viewFlag(view);
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS | wow, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return true;
    if (rc != ERROR_SUCCESS)
        return false;
    rc = RegDeleteTreeA(key, nullptr);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return false;
    rc = RegDeleteKeyExA(root, path.c_str(), wow, 0);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace kavo
#endif
