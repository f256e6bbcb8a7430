// Whether a file or folder is one that no one but this user and the system
// may change: the decisions of ownedAndProtected over what the operating
// system reports (Windows access lists, POSIX owners, modes and groups),
// kept apart from the calls that read it so that tests can hand them any
// answer. The same code on both platforms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavo::platform {

// ---- Windows access lists ----

// Who a security identifier names, as far as trust goes: the user this
// program runs as, the system's own accounts, or anyone else.
enum class SidKind { CurrentUser, System, Administrators, TrustedInstaller, Other };

// The kind of a SID in its string form ("S-1-5-18"); `currentUser` is this
// program's user in the same form.
SidKind sidKind(const std::string& sid, const std::string& currentUser);

// Access rights (Windows' values) with which someone can change a file or
// put another file in its place: write and append data (add a file and add
// a folder, on a folder), delete, change the access list or the owner, and
// the generic rights that include them. Delete child on a folder only.
inline constexpr std::uint32_t kWriteData = 0x00000002;
inline constexpr std::uint32_t kAppendData = 0x00000004;
inline constexpr std::uint32_t kDeleteChild = 0x00000040;
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kWriteDac = 0x00040000;
inline constexpr std::uint32_t kWriteOwner = 0x00080000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;

struct AccessEntry {
    enum Type { Allow, Deny };
    Type type = Allow;
    std::uint32_t mask = 0;
    SidKind who = SidKind::Other;
    // Only handed down to what the folder will hold: no right on the
    // object itself.
    bool inheritOnly = false;
};

struct AccessList {
    SidKind owner = SidKind::Other;
    // False for a NULL access list: everyone may do everything.
    bool present = true;
    std::vector<AccessEntry> entries;
};

// Whether no one but the user, SYSTEM, Administrators and TrustedInstaller
// may change the object (a folder when `folder`). Deny entries are passed
// over: they can only take rights away, so a list is judged by its allow
// entries alone, never more trusting than Windows.
bool accessListProtects(const AccessList& list, bool folder);

// ---- POSIX owners, modes and groups ----

struct Account {
    std::string name;
    std::uint32_t primaryGroup = 0;
};
struct Group {
    std::string name;
    std::vector<std::string> members;  // the listed members
};

// The user and group database. Tests install their own.
class AccountLookup {
public:
    virtual ~AccountLookup() = default;
    virtual std::optional<Account> user(std::uint32_t uid) = 0;
    virtual std::optional<Group> group(std::uint32_t gid) = 0;
};

// The lookup in use: the system's unless a test installed another
// (nullptr: back to the system's). The caller keeps ownership.
AccountLookup& accountLookup();
void setAccountLookup(AccountLookup* lookup);

struct FileStatus {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;  // st_mode's permission bits
};

// Whether `gid` is the private group of user `uid`: the user's primary
// group, named as the user, with no listed member but the user. On systems
// that give each user such a group (and the umask 002), its write bit lets
// no one else in.
bool isPrivateGroup(std::uint32_t gid, std::uint32_t uid, AccountLookup& accounts);

// Whether a file or folder with this status belongs to user `me` or root
// and no one else may write to it: no write bit for others, and a group
// write bit only for `me`'s private group.
bool statusProtects(const FileStatus& status, std::uint32_t me, AccountLookup& accounts);

}  // namespace kavo::platform
