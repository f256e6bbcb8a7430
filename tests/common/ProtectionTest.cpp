// The decisions of ownedAndProtected over what the operating system
// reports: Windows access lists, POSIX owners, modes and groups. Tables
// drive them on both platforms (wine enforces no access lists, and no test
// changes the machine's users).
#include "platform/Protection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace kavo::platform;

namespace {

// The SID every case is classified against; the neighbouring SID in the table differs from it only
// in its last part and must still come out Other, so a partial match is not enough.
constexpr const char* kMe = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Each row classifies one SID relative to kMe. Only the four named kinds are distinguished, and
// every other SID, well-known groups and the empty string included, must come out Other.
TEST(Protection, SidKinds)
{
    const std::pair<std::string, SidKind> cases[] = {
        {kMe, SidKind::CurrentUser},
        {"S-1-5-18", SidKind::System},
        {"S-1-5-32-544", SidKind::Administrators},
        {kTrustedInstaller, SidKind::TrustedInstaller},
        {"S-1-5-21-1004336348-1177238915-682003330-1002", SidKind::Other},  // another user of the machine
        {"S-1-5-32-545", SidKind::Other},                                   // Users
        {"S-1-5-11", SidKind::Other},                                       // Authenticated Users
        {"S-1-1-0", SidKind::Other},                                        // Everyone
        {"S-1-3-0", SidKind::Other},                                        // CREATOR OWNER
        {"", SidKind::Other},
    };
    for (const auto& [sid, kind] : cases)
        EXPECT_EQ(sidKind(sid, kMe), kind) << sid;
    // With an empty current-user SID, an empty SID must still be Other, so two equal empty strings
    // never count as the current user.
    EXPECT_EQ(sidKind("", ""), SidKind::Other) << "an unknown user is no one's match";
}

// Each row builds an access list and says whether accessListProtects accepts it for a file or for
// a folder.
TEST(Protection, AccessLists)
{
    using E = AccessEntry;
    // Whole masks that the rows combine with the named single rights (kWriteData, kDelete,
    // kWriteDac and the rest). Granting any of those named rights to Other refuses protection in
    // every row that grants it.
    constexpr std::uint32_t fullControl = 0x001F01FF, modify = 0x001301BF, readExecute = 0x001200A9;
    // Full control for any of the four trusted kinds appears in protecting rows, so these entries
    // never count against a list.
    const E user{E::Allow, fullControl, SidKind::CurrentUser};
    const E system{E::Allow, fullControl, SidKind::System};
    const E admins{E::Allow, fullControl, SidKind::Administrators};
    const E installer{E::Allow, fullControl, SidKind::TrustedInstaller};
    // Read and execute for Other is harmless: the profile and system folder rows include it and
    // still protect.
    const E usersRead{E::Allow, readExecute, SidKind::Other};
    // inheritOnly marks an entry that is only handed down to children. The row with modify handed
    // down shows that such an entry is not judged on the object itself.
    auto other = [](std::uint32_t mask, bool inheritOnly = false) { return E{E::Allow, mask, SidKind::Other, inheritOnly}; };

    struct Case {
        const char* what;
        // Initialised as {owner kind, whether a list is present, entries}. false in the second
        // member stands for a NULL list, and that row must refuse even with no entries.
        AccessList list;
        // Chooses whether rights that matter only on folders count: kDeleteChild refuses when this
        // is true and is ignored when it is false, while kWriteData refuses on both.
        bool folder;
        bool protects;
    };
    // The two deny rows show that deny entries never rescue a list: an Other modify after a full
    // deny still refuses, and a deny alone leaves the list protecting.
    const Case cases[] = {
        {"the user's profile", {SidKind::CurrentUser, true, {user, system, admins}}, true, true},
        {"a program folder of the system's",
         {SidKind::TrustedInstaller, true, {installer, system, admins, usersRead, other(0x10000000, true)}}, true, true},
        {"owned by Administrators", {SidKind::Administrators, true, {system, admins, usersRead}}, false, true},
        {"owned by SYSTEM, no entries at all", {SidKind::System, true, {}}, false, true},
        {"others may read, write attributes and extended attributes",
         {SidKind::CurrentUser, true, {user, other(readExecute | 0x100 | 0x10)}}, false, true},
        {"a NULL access list: everyone full control", {SidKind::CurrentUser, false, {}}, false, false},
        {"another account owns it (and may change its list)", {SidKind::Other, true, {user, system}}, false, false},
        // A zip unpacked below C:\ inherits Authenticated Users: Modify.
        {"unpacked below C:\\", {SidKind::CurrentUser, true, {user, system, admins, other(modify)}}, false, false},
        {"C:\\ itself: anyone may add folders", {SidKind::TrustedInstaller, true, {installer, system, admins, usersRead, other(kAppendData), other(modify, true)}}, true, false},
        {"others may write data", {SidKind::CurrentUser, true, {user, other(kWriteData)}}, false, false},
        {"others may add a file to the folder", {SidKind::CurrentUser, true, {user, other(kWriteData)}}, true, false},
        {"others may append", {SidKind::CurrentUser, true, {user, other(kAppendData)}}, false, false},
        {"others may delete", {SidKind::CurrentUser, true, {user, other(kDelete)}}, false, false},
        {"others may change the list", {SidKind::CurrentUser, true, {user, other(kWriteDac)}}, false, false},
        {"others may take it over", {SidKind::CurrentUser, true, {user, other(kWriteOwner)}}, false, false},
        {"generic write", {SidKind::CurrentUser, true, {user, other(kGenericWrite)}}, false, false},
        {"generic all", {SidKind::CurrentUser, true, {user, other(kGenericAll)}}, false, false},
        {"others may delete what the folder holds", {SidKind::CurrentUser, true, {user, other(kDeleteChild)}}, true, false},
        {"delete child means nothing on a file", {SidKind::CurrentUser, true, {user, other(kDeleteChild)}}, false, true},
        {"handed down only, not on the folder", {SidKind::CurrentUser, true, {user, other(modify, true)}}, true, true},
        // A deny entry's place in the list decides how much it takes away:
        // the allow entries alone are judged, never more trusting.
        {"a deny before the allow still refuses",
         {SidKind::CurrentUser, true, {E{E::Deny, fullControl, SidKind::Other}, user, other(modify)}}, false, false},
        {"a deny of others alone", {SidKind::CurrentUser, true, {E{E::Deny, fullControl, SidKind::Other}, user}}, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accessListProtects(c.list, c.folder), c.protects) << c.what;
}

// A user and group database as the test says.
class Accounts : public AccountLookup {
public:
    // Keyed by uid and gid; each case edits its own copy of these maps.
    std::map<std::uint32_t, Account> users;
    std::map<std::uint32_t, Group> groups;
    // Returns a copy of the stored account, or nullopt for an unknown uid, which the case for a
    // missing user relies on.
    std::optional<Account> user(std::uint32_t uid) override
    {
        auto it = users.find(uid);
        return it == users.end() ? std::nullopt : std::optional<Account>(it->second);
    }
    // Same as user, for gids; an erased group yields nullopt.
    std::optional<Group> group(std::uint32_t gid) override
    {
        auto it = groups.find(gid);
        return it == groups.end() ? std::nullopt : std::optional<Group>(it->second);
    }
};

// Owners, modes and groups (as on Linux): a group write bit is harmless for
// the user's private group only (the umask 002 of user-private-group systems).
TEST(Protection, OwnersModesAndGroups)
{
    // me is passed to statusProtects as the current uid. root is uid 0, and its files protect like
    // the current user's own.
    static constexpr std::uint32_t me = 1000, bob = 1001, root = 0;
    Accounts base;
    // Each Account is {name, primary gid}. The current user's private group shares both the name
    // and the gid 1000 with the account.
    base.users = {{me, {"ann", 1000}}, {bob, {"bob", 1001}}, {root, {"root", 0}}};
    // Group 100 lists both users, so it is the shared group whose write bit must refuse.
    base.groups = {{1000, {"ann", {}}}, {1001, {"bob", {}}}, {0, {"root", {}}}, {100, {"users", {"ann", "bob"}}}};

    struct Case {
        const char* what;
        FileStatus status;
        bool protects;
        // Edits the copied database before the check; an empty function leaves the base data as it
        // is.
        std::function<void(Accounts&)> change;
    };
    // FileStatus is {owner uid, group gid, mode}. Group write (the 020 bit, as in 0775) protects
    // only for the current user's private group: named as the user, the user's primary group, and
    // listing no one else. Write for others (002) refuses in every row that sets it.
    const Case cases[] = {
        {"mine, 0755", {me, 1000, 0755}, true, {}},
        {"root's, 0755", {root, 0, 0755}, true, {}},
        {"root's, my private group may write", {root, 1000, 0775}, true, {}},
        {"another user's, 0755", {bob, 1001, 0755}, false, {}},
        {"mine, my private group may write (umask 002)", {me, 1000, 0775}, true, {}},
        {"a folder of mine with the sticky bit, my private group may write", {me, 1000, 01775}, true, {}},
        {"mine, others may write", {me, 1000, 0757}, false, {}},
        {"mine, everyone may write", {me, 1000, 0777}, false, {}},
        {"mine, a shared group may write", {me, 100, 0775}, false, {}},
        {"mine, bob's private group may write", {me, 1001, 0775}, false, {}},
        {"mine, root's group may write", {me, 0, 0775}, false, {}},
        {"my group lists me", {me, 1000, 0775}, true, [](Accounts& a) { a.groups[1000].members = {"ann"}; }},
        {"my group lists someone else", {me, 1000, 0775}, false,
         [](Accounts& a) { a.groups[1000].members = {"ann", "bob"}; }},
        {"the group named as I am is not my primary group", {me, 1000, 0775}, false,
         [](Accounts& a) { a.users[me].primaryGroup = 100; }},
        {"my primary group is named otherwise", {me, 1000, 0775}, false,
         [](Accounts& a) { a.groups[1000].name = "staff"; }},
        {"I am not in the user database", {me, 1000, 0775}, false, [](Accounts& a) { a.users.erase(me); }},
        {"the group is not in the group database", {me, 1000, 0775}, false, [](Accounts& a) { a.groups.erase(1000); }},
        {"no group write bit needs no lookup", {me, 1000, 0755}, true, [](Accounts& a) { a = Accounts(); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's change out of the next.
        Accounts accounts = base;
        if (c.change)
            c.change(accounts);
        // The last row empties the database at mode 0755 and still expects protection, so account
        // lookups must not be required when the group write bit is clear.
        EXPECT_EQ(statusProtects(c.status, me, accounts), c.protects) << c.what;
    }
}

}  // namespace
