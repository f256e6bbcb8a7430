// What a registry backend does for one open key.
#pragma once

#include "common/Registry.h"

namespace kavo {

class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;
    virtual std::optional<RawValue> read(const std::string& name) = 0;
    virtual bool write(const std::string& name, const RawValue& value) = 0;
    virtual bool remove(const std::string& name) = 0;
    virtual std::vector<std::string> names() = 0;
};

// Opens a key in a store; nullptr when missing (and not created) or when the
// store cannot be used, as `error` (when given) says.
std::unique_ptr<RegistryBackend> openSqliteKey(const std::string& storeFile,
                                               const std::string& path, bool create,
                                               bool readOnlyStore, OpenError* error = nullptr);
// One value of a store for a policy: absent, present, or a store that
// exists but cannot be read.
MachineValue readSqliteValue(const std::string& storeFile, const std::string& path,
                             const std::string& name);
#ifdef _WIN32
// `error` (when given) says why no key came.
std::unique_ptr<RegistryBackend> openWin32Key(Hive hive, const std::string& path,
                                              Access access, bool create, RegistryView view,
                                              OpenError* error = nullptr);
MachineValue readWin32MachineValue(const std::string& path, const std::string& name,
                                   RegistryView view);
#endif

}  // namespace kavo
