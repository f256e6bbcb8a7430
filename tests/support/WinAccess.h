// Windows only: gives a file or folder an access list entry that lets
// Everyone change it, as another account's rights would (wine keeps the
// lists it is given).
#pragma once
#ifdef _WIN32

#include "common/Win32.h"
#include <aclapi.h>

#include <QString>

#include <string>

namespace kavo::test {

// Adds an entry to the access list of `path` (UTF-8) that grants Everyone
// `rights` (FILE_GENERIC_WRITE, FILE_ADD_FILE, ...). False when it failed.
inline bool grantEveryone(const std::string& path, DWORD rights)
{
    const std::wstring wide = QString::fromStdString(path).toStdWString();
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof everyone;
    PACL old = nullptr, changed = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize) ||
        GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old, nullptr,
                              &sd) != ERROR_SUCCESS)
        return false;
    EXPLICIT_ACCESS_W grant{};
    grant.grfAccessPermissions = rights;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    const bool ok = SetEntriesInAclW(1, &grant, old, &changed) == ERROR_SUCCESS &&
                    SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION, nullptr, nullptr, changed,
                                          nullptr) == ERROR_SUCCESS;
    LocalFree(changed);
    LocalFree(sd);
    return ok;
}

}  // namespace kavo::test

#endif
