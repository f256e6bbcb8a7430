/*
 * Wraps a key store behind RegistryKey: on Windows opening goes to the Win32 backend, elsewhere to
 * a SQLite store file chosen per hive, and each read, write and delete of a key passes to its
 * backend. Writability is fixed when the key is opened, and writes and deletes on a key opened for
 * reading return false without reaching the backend. On POSIX the machine hive only opens for
 * reading, and its store lies in a folder set at build time or replaced for the process. Type
 * codes map to and from their REG_ names.
 */
#include "common/Registry.h"

#include "common/RegistryBackend.h"

#include <cstdlib>
#include <map>

namespace kavo {

namespace {

const std::map<std::uint32_t, std::string>& typeNames()
{
    // Codes 5 and 6 get names though no constant is used for them; a code missing from the map is
    // shown as its number.
    static const std::map<std::uint32_t, std::string> names = {
        {RegNone, "REG_NONE"},           {RegSz, "REG_SZ"},
        {RegExpandSz, "REG_EXPAND_SZ"},  {RegBinary, "REG_BINARY"},
        {RegDword, "REG_DWORD"},         {5, "REG_DWORD_BIG_ENDIAN"},
        {6, "REG_LINK"},                 {RegMultiSz, "REG_MULTI_SZ"},
        {RegQword, "REG_QWORD"},
    };
    return names;
}

}  // namespace

std::string regTypeName(std::uint32_t type)
{
    auto it = typeNames().find(type);
    // An unknown code comes back as decimal text, which regTypeFromName does not read back.
    return it != typeNames().end() ? it->second : std::to_string(type);
}

std::optional<std::uint32_t> regTypeFromName(const std::string& name)
{
    // A linear search with exact matching, so "reg_sz" is not found.
    for (const auto& [code, text] : typeNames())
        if (text == name)
            return code;
    return std::nullopt;
}

#ifndef KAVO_MACHINE_FOLDER
#define KAVO_MACHINE_FOLDER "/etc/xdg/KAVO"
#endif

namespace {

// Set only by setMachineFolderForThisProcess.
std::string& machineFolderOverride()
{
    static std::string folder;
    return folder;
}

std::string withoutTrailingSlashes(std::string folder)
{
    // size > 1 keeps a lone "/" as the root instead of emptying it.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

}  // namespace

std::string builtInMachineFolder() { return withoutTrailingSlashes(KAVO_MACHINE_FOLDER); }

std::string machineFolder()
{
    const std::string& chosen = machineFolderOverride();
    // An empty override means none was set, so the built-in folder applies.
    return chosen.empty() ? builtInMachineFolder() : chosen;
}

void setMachineFolderForThisProcess(const std::string& folder)
{
    // An empty argument clears the override and brings back the built-in folder.
    machineFolderOverride() = folder.empty() ? std::string() : withoutTrailingSlashes(folder);
}

std::string registryStoreFile(Hive hive)
{
#ifdef _WIN32
    (void)hive;
    // Windows has no store file: the open and read paths here go to the Win32 calls instead.
    return {};
#else
    if (hive == Hive::CurrentUser) {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        std::string base;
        // An empty XDG_CONFIG_HOME counts as unset; with no HOME either, the store falls under
        // "//.config".
        if (xdg && *xdg) {
            base = xdg;
        } else {
            const char* home = std::getenv("HOME");
            base = std::string(home && *home ? home : "/") + "/.config";
        }
        return base + "/KAVO/registry.db";
    }
    // The machine's store: never found through the environment, which
    // differs between a desktop session and sudo, and which any user sets.
    return machineFolder() + "/registry.db";
#endif
}

MachineValue readMachineValue(const std::string& path, const std::string& name, RegistryView view)
{
#ifdef _WIN32
    return readWin32MachineValue(path, name, view);
#else
    (void)view;
    // The view is ignored outside Windows, and the value is read from the machine store file.
    return readSqliteValue(registryStoreFile(Hive::LocalMachine), path, name);
#endif
}

RegistryKey::RegistryKey(std::unique_ptr<RegistryBackend> backend, std::string path,
                         bool writable)
    : m_backend(std::move(backend)), m_path(std::move(path)), m_writable(writable)
{
}

RegistryKey::~RegistryKey() = default;

std::unique_ptr<RegistryKey> RegistryKey::open(Hive hive, const std::string& path,
                                               Access access, bool create, RegistryView view,
                                               OpenError* error)
{
    // error is optional; when given, it is reset first so that it holds only what this call
    // reports.
    if (error)
        *error = OpenError::None;
#ifdef _WIN32
    auto backend = openWin32Key(hive, path, access, create, view, error);
    if (!backend)
        return nullptr;
    return std::unique_ptr<RegistryKey>(
        new RegistryKey(std::move(backend), path, access != Access::Read));
#else
    (void)view;
    // The machine hive is never written from here.
    bool readOnly = hive == Hive::LocalMachine;
    // Asking to write to the machine hive fails with Denied before any store file is touched.
    if (readOnly && access != Access::Read) {
        if (error)
            *error = OpenError::Denied;
        return nullptr;
    }
    // create is dropped for the read-only machine store, so a missing key there is not made.
    auto backend = openSqliteKey(registryStoreFile(hive), path, create && !readOnly, readOnly, error);
    if (!backend)
        return nullptr;
    return std::unique_ptr<RegistryKey>(
        new RegistryKey(std::move(backend), path, access != Access::Read && !readOnly));
#endif
}

std::unique_ptr<RegistryKey> RegistryKey::openStore(const std::string& storeFile,
                                                    const std::string& path, Access access,
                                                    bool create, bool readOnlyStore)
{
#ifdef _WIN32
    (void)storeFile, (void)path, (void)access, (void)create, (void)readOnlyStore;
    return nullptr;
#else
    // Unlike open, this reports no error: a refused or failed open is just nullptr.
    if (readOnlyStore && access != Access::Read)
        return nullptr;
    bool mayCreate = create && !readOnlyStore;
    auto backend = openSqliteKey(storeFile, path, mayCreate, readOnlyStore);
    if (!backend)
        return nullptr;
    return std::unique_ptr<RegistryKey>(
        new RegistryKey(std::move(backend), path, access != Access::Read && !readOnlyStore));
#endif
}

std::string RegistryKey::readString(const std::string& name)
{
    auto value = m_backend->read(name);
    // A missing value gives an empty string, while a value of another type throws.
    if (!value)
        return {};
    if (value->type != RegSz)
        throw RegistryError("Invalid data type for '" + name + "'");
    std::string text(value->data.begin(), value->data.end());
    // Text stops at the first zero byte, dropping the terminator writeString adds and anything
    // after it.
    auto zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

std::optional<RawValue> RegistryKey::readRaw(const std::string& name)
{
    return m_backend->read(name);
}

bool RegistryKey::writeString(const std::string& name, const std::string& text,
                              std::optional<std::size_t> dataSize)
{
    RawValue value;
    value.type = RegSz;
    // Without dataSize the data is the text plus one zero byte; a smaller dataSize cuts the text,
    // a larger one pads with zeros: "ab" with 5 stores a, b, 0, 0, 0.
    std::size_t size = dataSize ? *dataSize : text.size() + 1;
    value.data.assign(size, 0);
    for (std::size_t i = 0; i < size && i < text.size(); ++i)
        value.data[i] = static_cast<std::uint8_t>(text[i]);
    return writeRaw(name, value);
}

bool RegistryKey::writeRaw(const std::string& name, const RawValue& value)
{
    // Checked here, so a key opened for reading never calls the backend's write.
    if (!m_writable)
        return false;
    return m_backend->write(name, value);
}

bool RegistryKey::deleteValue(const std::string& name)
{
    if (!m_writable)
        return false;
    return m_backend->remove(name);
}

std::vector<std::string> RegistryKey::valueNames()
{
    return m_backend->names();
}

}  // namespace kavo
