/*
 * Clears the run values from the current user's shared settings key, creating the key first when
 * it is missing.
 */
#include "common/SettingsKey.h"

#include "common/Registry.h"

namespace kavo::settings {

void deleteRunValues()
{
    auto key = RegistryKey::open(Hive::CurrentUser, kKeyPath, Access::All, true);
    if (!key)
        return;
    for (const char* name : {kApIpAddress, kIpAddress, kApVersion, kLastUpdate})
        key->deleteValue(name);
}

}  // namespace kavo::settings
