// POSIX registry store: one SQLite database per hive. The schema is a stored
// format that tools and later versions rely on; see the README.
#ifndef _WIN32
#include "common/RegistryBackend.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavo {

namespace {

// sqlite3_busy_timeout makes a call that meets a lock held by another connection wait up to this
// long before it fails with a busy code.
constexpr int kBusyTimeoutMs = 10000;

// NOCASE makes both key paths and value names match case-insensitively, while the stored text
// keeps its case. A value row belongs to its key only through an equal path; no foreign key links
// them.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS \"values\"("
    "path TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    "type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(path, name));";

// Backslashes as on Windows, no leading or trailing or doubled separators.
std::string canonicalPath(const std::string& path)
{
    // Example: "/Software//KAVO\\" becomes "Software\\KAVO". Slashes turn into backslashes, and a
    // separator at the start or after another separator is dropped.
    std::string out;
    for (char c : path) {
        if (c == '/')
            c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

// Makes the folders above `file` from the top down. A path with no slash, or only a leading one,
// needs none. An existing non-folder at a parent path fails.
bool makeFolders(const std::string& file)
{
    auto slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    std::string folder = file.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!makeFolders(folder))
        return false;
    // Only the store's own folder is private; parents are made as usual.
    bool own = folder.size() >= 5 && folder.compare(folder.size() - 5, 5, "/KAVO") == 0;
    // EEXIST covers a folder made by another process between the stat and the mkdir.
    return ::mkdir(folder.c_str(), own ? 0700 : 0755) == 0 || errno == EEXIST;
}

// Owns one prepared statement. When preparing fails, the handle stays null: operator bool is false
// and step gives SQLITE_ERROR.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    explicit operator bool() const { return m_stmt != nullptr; }
    Statement& text(int i, const std::string& s)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so `s` need not outlive the statement.
        sqlite3_bind_text(m_stmt, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, std::int64_t v)
    {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement& blob(int i, const std::vector<std::uint8_t>& b)
    {
        // A zero-length blob must still be a blob, not NULL.
        sqlite3_bind_blob(m_stmt, i, b.empty() ? "" : static_cast<const void*>(b.data()),
                          static_cast<int>(b.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    sqlite3_stmt* get() { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Owns the connection and closes it when destroyed. m_path is already canonical, and every query
// is limited to that path.
class SqliteKey : public RegistryBackend {
public:
    SqliteKey(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}
    ~SqliteKey() override { sqlite3_close_v2(m_db); }

    std::optional<RawValue> read(const std::string& name) override
    {
        Statement st(m_db, "SELECT type, data FROM \"values\" WHERE path=?1 AND name=?2");
        st.text(1, m_path).text(2, name);
        if (st.step() != SQLITE_ROW)
            return std::nullopt;
        RawValue v;
        v.type = static_cast<std::uint32_t>(sqlite3_column_int64(st.get(), 0));
        auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.get(), 1));
        int n = sqlite3_column_bytes(st.get(), 1);
        // An empty blob comes back as a null pointer with zero bytes, so the data stays empty.
        if (bytes && n > 0)
            v.data.assign(bytes, bytes + n);
        return v;
    }

    bool write(const std::string& name, const RawValue& value) override
    {
        // The upsert keeps the existing row and its rowid, so names() still lists the value at the
        // place it was first written.
        return inTransaction([&] {
            // The name keeps the case it was first written with.
            Statement st(m_db,
                         "INSERT INTO \"values\"(path, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                         "ON CONFLICT(path, name) DO UPDATE SET type=excluded.type, "
                         "data=excluded.data");
            st.text(1, m_path).text(2, name).integer(3, value.type).blob(4, value.data);
            return st.step() == SQLITE_DONE;
        });
    }

    bool remove(const std::string& name) override
    {
        return inTransaction([&] {
            Statement st(m_db, "DELETE FROM \"values\" WHERE path=?1 AND name=?2");
            st.text(1, m_path).text(2, name);
            return st.step() == SQLITE_DONE;
        });
    }

    std::vector<std::string> names() override
    {
        std::vector<std::string> out;
        // rowid order is insertion order, because updates never add a new row.
        Statement st(m_db, "SELECT name FROM \"values\" WHERE path=?1 ORDER BY rowid");
        st.text(1, m_path);
        while (st.step() == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
        return out;
    }

    template <typename F>
    bool inTransaction(F&& body)
    {
        // IMMEDIATE takes the write lock before the body runs, so a busy store fails here (after
        // the busy timeout) and not halfway through. A failed body or a failed COMMIT is rolled
        // back.
        if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        if (!body()) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return true;
    }

private:
    sqlite3* m_db;
    std::string m_path;
};

// Sets `error` when the query cannot be prepared (for example on a store with no keys table yet)
// or when the step fails with anything but a row or done.
bool keyExists(sqlite3* db, const std::string& path, bool& error)
{
    Statement st(db, "SELECT 1 FROM keys WHERE path=?1");
    if (!st) {
        error = true;
        return false;
    }
    st.text(1, path);
    int rc = st.step();
    error = rc != SQLITE_ROW && rc != SQLITE_DONE;
    return rc == SQLITE_ROW;
}

}  // namespace

std::unique_ptr<RegistryBackend> openSqliteKey(const std::string& storeFile,
                                               const std::string& rawPath, bool create,
                                               bool readOnlyStore, OpenError* error)
{
    // `why` starts as Failed, so every early return below reports a failure unless a branch sets
    // something else.
    OpenError ignored;
    OpenError& why = error ? *error : ignored;
    why = OpenError::Failed;
    std::string path = canonicalPath(rawPath);
    if (path.empty() || storeFile.empty())
        return nullptr;

    bool exists = ::access(storeFile.c_str(), F_OK) == 0;
    if (!exists) {
        if (!create || readOnlyStore) {
            // errno is still the one set by access. Any other reason, such as no permission to
            // search a folder, stays Failed.
            if (errno == ENOENT)
                why = OpenError::Missing;  // no store: every key is absent
            return nullptr;
        }
        if (!makeFolders(storeFile))
            return nullptr;
        // O_EXCL with EEXIST accepted lets two processes race to create the store. Only one
        // creates the empty 0600 file, and SQLite writes its format on first use.
        int fd = ::open(storeFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return nullptr;
        if (fd >= 0)
            ::close(fd);
    }

    sqlite3* db = nullptr;
    // FULLMUTEX serialises use of the connection across threads.
    int flags = (readOnlyStore ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(storeFile.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Extended result codes give finer error codes from calls on this connection.
    sqlite3_extended_result_codes(db, 1);

    // A file that is not a database fails here; it is never written over.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }

    bool failed = false;
    if (keyExists(db, path, failed)) {
        why = OpenError::None;
        return std::make_unique<SqliteKey>(db, path);
    }
    // A read-only store never gains keys. A failed lookup keeps Failed instead of reporting
    // Missing.
    if (!create || readOnlyStore) {
        if (!failed)
            why = OpenError::Missing;
        sqlite3_close_v2(db);
        return nullptr;
    }

    // Create the key and every key above it, as the Windows registry does.
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The schema is created here, inside the same transaction, so a store only gets tables when a
    // key is first created.
    ok = ok && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Example: "Software\\KAVO\\Tidewell" inserts "Software" (pos 8), then "Software\\KAVO" (pos
    // 13), then the whole path when find gives npos. Keys that already exist are ignored.
    for (std::size_t pos = 0; ok;) {
        pos = path.find('\\', pos + 1);
        Statement st(db, "INSERT OR IGNORE INTO keys(path) VALUES(?1)");
        st.text(1, path.substr(0, pos));
        ok = st.step() == SQLITE_DONE;
        if (pos == std::string::npos)
            break;
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        return nullptr;
    }
    why = OpenError::None;
    return std::make_unique<SqliteKey>(db, path);
}

// Opens the store read-only for one query and closes it again. Absent is returned only when the
// store, its tables or the value are shown to be missing. Any other outcome is Unreadable.
MachineValue readSqliteValue(const std::string& storeFile, const std::string& rawPath,
                             const std::string& name)
{
    MachineValue out;
    const std::string path = canonicalPath(rawPath);
    struct stat info;
    if (::stat(storeFile.c_str(), &info) != 0) {
        // No store: every value is absent. A store this user cannot even
        // look for (a folder it may not search) may hold anything.
        if (errno != ENOENT)
            out.state = MachineValue::State::Unreadable;
        return out;
    }
    // From here on, every failure leaves Unreadable: not a regular file, cannot open, a store with
    // only one of the two tables, or a failed query.
    out.state = MachineValue::State::Unreadable;
    if (!S_ISREG(info.st_mode))
        return out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(storeFile.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        return out;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // A store made but never written has no tables yet: nothing in it.
    int tables = -1;
    {
        // The count is 0 for a store created but never given a key, 2 for a complete schema, and
        // stays -1 when the query fails.
        Statement st(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys', 'values')");
        if (st.step() == SQLITE_ROW)
            tables = sqlite3_column_int(st.get(), 0);
    }
    if (tables == 0) {
        out.state = MachineValue::State::Absent;
    } else if (tables == 2) {
        Statement st(db, "SELECT type, data FROM \"values\" WHERE path=?1 AND name=?2");
        st.text(1, path).text(2, name);
        // Any code other than done or a row (a busy store after the timeout, for example) keeps
        // Unreadable.
        const int rc = st.step();
        if (rc == SQLITE_DONE) {
            out.state = MachineValue::State::Absent;
        } else if (rc == SQLITE_ROW) {
            out.state = MachineValue::State::Present;
            out.value.type = static_cast<std::uint32_t>(sqlite3_column_int64(st.get(), 0));
            auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.get(), 1));
            const int n = sqlite3_column_bytes(st.get(), 1);
            if (bytes && n > 0)
                out.value.data.assign(bytes, bytes + n);
        }
    }
    sqlite3_close_v2(db);
    return out;
}

}  // namespace kavo
#endif
