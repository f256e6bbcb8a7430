/*
 * Decides whether a file or folder can be changed only by this user and the system accounts, from
 * data handed in rather than read here. sidKind sorts SID strings, accessListProtects judges a
 * Windows access list by its allow entries, and statusProtects judges a POSIX owner and mode,
 * calling isPrivateGroup when the group write bit is set. Accounts come from accountLookup: a
 * lookup installed by setAccountLookup, else a static one reading the passwd and group databases.
 */
#include "platform/Protection.h"

#include <algorithm>

#ifndef _WIN32
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace kavo::platform {

SidKind sidKind(const std::string& sid, const std::string& currentUser)
{
    // Without this, an unreadable SID and an empty currentUser would match as CurrentUser.
    if (sid.empty())
        return SidKind::Other;
    if (sid == currentUser)
        return SidKind::CurrentUser;
    if (sid == "S-1-5-18")
        return SidKind::System;
    if (sid == "S-1-5-32-544")
        return SidKind::Administrators;
    if (sid == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464")
        return SidKind::TrustedInstaller;
    return SidKind::Other;
}

bool accessListProtects(const AccessList& list, bool folder)
{
    // A NULL list, or an owner outside the known kinds, fails whatever the entries say.
    if (!list.present || list.owner == SidKind::Other)
        return false;
    std::uint32_t changing = kWriteData | kAppendData | kDelete | kWriteDac | kWriteOwner | kGenericAll | kGenericWrite;
    if (folder)
        changing |= kDeleteChild;
    return std::none_of(list.entries.begin(), list.entries.end(), [changing](const AccessEntry& e) {
        // Inherit-only entries grant nothing on the object itself, and entries naming the known
        // kinds may hold any right. Example: an Other allow entry with mask 0x6 overlaps
        // kWriteData and kAppendData and fails the list.
        return e.type == AccessEntry::Allow && !e.inheritOnly && e.who == SidKind::Other && (e.mask & changing) != 0;
    });
}

bool isPrivateGroup(std::uint32_t gid, std::uint32_t uid, AccountLookup& accounts)
{
    const std::optional<Account> user = accounts.user(uid);
    // The group must be the user's primary one, not merely a group the user belongs to.
    if (!user || user->name.empty() || user->primaryGroup != gid)
        return false;
    const std::optional<Group> group = accounts.group(gid);
    // A group that lists no members passes all_of.
    return group && group->name == user->name &&
           std::all_of(group->members.begin(), group->members.end(),
                       [&](const std::string& member) { return member == user->name; });
}

bool statusProtects(const FileStatus& status, std::uint32_t me, AccountLookup& accounts)
{
    constexpr std::uint32_t groupWrite = 0020, otherWrite = 0002;
    // Owner 0 (root) is accepted beside `me`.
    if (status.owner != me && status.owner != 0)
        return false;
    if (status.mode & otherWrite)
        return false;
    // Example: mode 0644 passes with no lookup; 0664 has 0020 set, so it passes only for `me`'s
    // private group.
    return (status.mode & groupWrite) == 0 || isPrivateGroup(status.group, me, accounts);
}

namespace {

class SystemAccounts : public AccountLookup {
public:
#ifndef _WIN32
    std::optional<Account> user(std::uint32_t uid) override
    {
        std::vector<char> buf(bufferSize(_SC_GETPW_R_SIZE_MAX));
        struct passwd pw {};
        struct passwd* found = nullptr;
        int rc;
        // Each ERANGE doubles the buffer until kMaxBuffer; past that rc stays ERANGE and the
        // lookup fails.
        while ((rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
               buf.size() < kMaxBuffer)
            buf.resize(buf.size() * 2);
        // rc 0 with no `found` means no such user.
        if (rc != 0 || !found || !pw.pw_name)
            return std::nullopt;
        return Account{pw.pw_name, static_cast<std::uint32_t>(pw.pw_gid)};
    }
    std::optional<Group> group(std::uint32_t gid) override
    {
        std::vector<char> buf(bufferSize(_SC_GETGR_R_SIZE_MAX));
        struct group gr {};
        struct group* found = nullptr;
        int rc;
        while ((rc = ::getgrgid_r(static_cast<gid_t>(gid), &gr, buf.data(), buf.size(), &found)) == ERANGE &&
               buf.size() < kMaxBuffer)
            buf.resize(buf.size() * 2);
        if (rc != 0 || !found || !gr.gr_name)
            return std::nullopt;
        Group g{gr.gr_name, {}};
        for (char** m = gr.gr_mem; m && *m; ++m)
            g.members.emplace_back(*m);
        return g;
    }

private:
    static constexpr std::size_t kMaxBuffer = 1 << 24;
    static std::size_t bufferSize(int name)
    {
        const long n = ::sysconf(name);
        // sysconf gives -1 when no limit is known.
        return n > 0 ? static_cast<std::size_t>(n) : 16384;
    }
#else
    // Windows has access lists, not these.
    std::optional<Account> user(std::uint32_t) override { return std::nullopt; }
    std::optional<Group> group(std::uint32_t) override { return std::nullopt; }
#endif
};

AccountLookup* g_lookup = nullptr;

}  // namespace

AccountLookup& accountLookup()
{
    static SystemAccounts system;
    // The installed lookup is not owned here and must outlive its installation.
    return g_lookup ? *g_lookup : system;
}

void setAccountLookup(AccountLookup* lookup)
{
    g_lookup = lookup;
}

}  // namespace kavo::platform
