/*
 * Keeps accounts, their mirrored tags and recorded mails in one SQLite connection, and turns web
 * method bodies and query strings into finished HTTP answers. Open sets up the connection and
 * tables before it hands out an object. WebMethod parses the body, handles CreateAccount, and
 * sends every other method through Authenticate first; tags must pass ParseTag before StoreTag
 * writes them. After opening, database work runs under mutex_, which is not recursive, so
 * Authenticate must be called before the caller takes the lock. Password hashing stays outside the
 * lock, and options_ is set once at construction and read without it.
 */
#include "tools/skyledger-dev/Ledger.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>

#include "tools/skyledger-dev/PasswordHash.h"
#include "tools/skyledger-dev/RelaxedObject.h"

namespace kestrova::skyledger {
namespace {

// These text limits count bytes, as they are compared with std::string::size(); a two-byte UTF-8
// letter uses up two.
constexpr size_t kMaxEmail = 254;
constexpr size_t kMaxPassword = 254;
constexpr size_t kMaxText = 1024;
// ParseTag accepts ids 0 to 254, so 255 entries is the longest list that repeats no id.
constexpr size_t kMaxTags = 255;

// One prepared statement; values are bound, never spliced into the SQL.
class CStatement {
public:
    // A failed prepare leaves stmt_ null. The binds then do nothing and Step returns SQLITE_ERROR,
    // so a caller can chain its binds and check only the final result.
    CStatement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    // Finalizing also ends a SELECT that was left standing on a row. Callers declare the statement
    // after their lock_guard, so it is destroyed while the mutex is still held.
    ~CStatement() { sqlite3_finalize(stmt_); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    CStatement& Bind(int i, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the viewed text need
        // not live until Step.
        if (stmt_) sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    CStatement& BindBlob(int i, std::string_view bytes) {
        if (stmt_) sqlite3_bind_blob(stmt_, i, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // A plain int or bool converts equally well to int64_t and double, which makes the call
    // ambiguous; callers therefore write int64_t{...}.
    CStatement& Bind(int i, int64_t value) {
        if (stmt_) sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    CStatement& Bind(int i, double value) {
        if (stmt_) sqlite3_bind_double(stmt_, i, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    // For statements that return no rows: a SELECT that yields a row gives SQLITE_ROW and would
    // count as failure here.
    bool Run() { return Step() == SQLITE_DONE; }

    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    double Double(int column) const { return sqlite3_column_double(stmt_, column); }
    std::string Text(int column) const {
        // The text is fetched before its length, because sqlite3_column_text may convert the value
        // and sqlite3_column_bytes then reports the size of the converted form. Using that length
        // keeps embedded zero bytes, and SQL NULL becomes an empty string.
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  size_t(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    std::string Blob(int column) const {
        // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become an
        // empty string.
        const void* bytes = sqlite3_column_blob(stmt_, column);
        return bytes ? std::string(static_cast<const char*>(bytes),
                                   size_t(sqlite3_column_bytes(stmt_, column)))
                     : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

bool Exec(sqlite3* db, const char* sql, std::string* error = nullptr) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error) *error = message ? message : "SQLite error";
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

// A JSON string with the characters JSON needs escaped; the service's own replies are JSON.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

CHttpAnswer Error(int status, std::string_view message) {
    return {status, "application/json; charset=utf-8", "{\"Message\":" + JsonString(message) + "}"};
}

CHttpAnswer Done() {
    return {200, "application/json; charset=utf-8", "{\"d\":null}"};
}

// Returns null alike for a member that is absent, not a string or too long. The pointer leads into
// `object`, so it is valid only while that value lives unchanged. An empty string is accepted;
// callers that need text must test for it.
const std::string* StringMember(const CValue& object, std::string_view key, size_t maxLength) {
    const CValue* value = object.Find(key);
    if (!value || !value->IsString() || value->text.size() > maxLength) return nullptr;
    return &value->text;
}

// Checks members one after another and gives up at the first bad one, whose name goes into `*why`.
// `why` must not be null, and it is left alone on success. No partly filled tag is returned.
std::optional<CMirroredTag> ParseTag(const CValue& object, std::string* why) {
    auto fail = [why](const char* member) {
        *why = std::string("tag member '") + member + "' is missing or not valid";
        return std::nullopt;
    };
    if (object.type != CValue::Type::Object) {
        *why = "a tag is not an object";
        return std::nullopt;
    }
    CMirroredTag tag;
    // Both bounds are inclusive. The range test comes before the callers' casts to int, so those
    // casts cannot lose bits.
    auto integer = [&object](const char* key, int64_t low, int64_t high) -> std::optional<int64_t> {
        const CValue* value = object.Find(key);
        if (!value) return std::nullopt;
        std::optional<int64_t> number = value->AsInt64();
        if (!number || *number < low || *number > high) return std::nullopt;
        return number;
    };
    auto flag = [&object](const char* key) -> std::optional<bool> {
        const CValue* value = object.Find(key);
        if (!value || !value->IsBool()) return std::nullopt;
        return value->boolean;
    };
    const CValue* battery = object.Find("battery");
    std::optional<double> volts = battery ? battery->AsDouble() : std::nullopt;
    if (!volts) return fail("battery");
    tag.battery = *volts;
    auto id = integer("id", 0, 254);
    if (!id) return fail("id");
    tag.id = int(*id);
    auto signal = integer("signaldBm", INT32_MIN, INT32_MAX);
    if (!signal) return fail("signaldBm");
    tag.signaldBm = int(*signal);
    auto type = integer("typeid", INT32_MIN, INT32_MAX);
    if (!type) return fail("typeid");
    tag.typeId = int(*type);
    auto beep = integer("beepOptionDefault", INT32_MIN, INT32_MAX);
    if (!beep) return fail("beepOptionDefault");
    tag.beepOptionDefault = int(*beep);
    const CValue* lastComm = object.Find("lastComm");
    std::optional<uint64_t> fileTime = lastComm ? lastComm->AsUInt64() : std::nullopt;
    // Read as unsigned but stored as int64_t, the widest integer SQLite holds, so
    // 9223372036854775807 is the largest value accepted and one more is refused.
    if (!fileTime || *fileTime > uint64_t(INT64_MAX)) return fail("lastComm");
    tag.lastComm = int64_t(*fileTime);
    const std::string* name = StringMember(object, "name", kMaxText);
    if (!name) return fail("name");
    tag.name = *name;
    const std::string* comment = StringMember(object, "comment", kMaxText);
    if (!comment) return fail("comment");
    tag.comment = *comment;
    auto fired = flag("fired");
    auto doormode = flag("doormode");
    auto beeping = flag("beeping");
    if (!fired) return fail("fired");
    if (!doormode) return fail("doormode");
    if (!beeping) return fail("beeping");
    tag.fired = *fired;
    tag.doormode = *doormode;
    tag.beeping = *beeping;
    return tag;
}

// The primary key is (account, id), so writing an id the account already has replaces that whole
// row, while the same id under another account is separate. The numbers passed to Bind follow the
// column list; a new column has to be added to both.
bool StoreTag(sqlite3* db, int64_t account, const CMirroredTag& tag) {
    CStatement insert(db,
                      "INSERT OR REPLACE INTO tags(account, id, name, comment, battery, signaldBm, "
                      "fired, doormode, beeping, lastComm, typeid, beepOptionDefault, updated) "
                      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,CURRENT_TIMESTAMP)");
    insert.Bind(1, account)
        .Bind(2, int64_t{tag.id})
        .Bind(3, tag.name)
        .Bind(4, tag.comment)
        .Bind(5, tag.battery)
        .Bind(6, int64_t{tag.signaldBm})
        .Bind(7, int64_t{tag.fired})
        .Bind(8, int64_t{tag.doormode})
        .Bind(9, int64_t{tag.beeping})
        .Bind(10, tag.lastComm)
        .Bind(11, int64_t{tag.typeId})
        .Bind(12, int64_t{tag.beepOptionDefault});
    return insert.Run();
}

// A repeated key is refused like an absent one: for "flag=1&flag=2" the range holds two entries
// and the result is null, so no value is picked by chance.
const std::string* QueryValue(const QueryMap& query, const char* key) {
    auto range = query.equal_range(key);
    if (range.first == range.second || std::next(range.first) != range.second) return nullptr;
    return &range.first->second;
}

// The whole text must be a decimal number. "-5" gives -5, while "12x" stops before the end and is
// refused, as are "+5", an empty text and values beyond int64_t.
std::optional<int64_t> ParseInteger(const std::string& text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

// Returns null on failure, with the reason in `*error` if the caller passed one. The ledger owns
// the connection once constructed, so when Migrate fails the destructor closes it.
std::unique_ptr<CLedger> CLedger::Open(const std::string& path, CLedgerOptions options,
                                       std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually supplies a handle even when opening fails. It carries the error text and
        // still has to be closed, so the message is copied first.
        if (error) *error = db ? sqlite3_errmsg(db) : "cannot open the database";
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<CLedger> ledger(new CLedger(db, std::move(options)));
    if (!ledger->Migrate(error)) return nullptr;
    return ledger;
}

CLedger::CLedger(sqlite3* db, CLedgerOptions options) : db_(db), options_(std::move(options)) {}

CLedger::~CLedger() {
    // sqlite3_close refuses to close while prepared statements remain. Each CStatement is local to
    // a function, so none outlives the call that made it; a cached statement would have to be
    // finalized before this.
    sqlite3_close(db_);
}

bool CLedger::Migrate(std::string* error) {
    // Set first, so that the steps below already wait up to five seconds for a lock held by
    // another connection instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    // Foreign key enforcement is a per-connection setting, so it is switched on at each open
    // rather than stored in the file. IF NOT EXISTS lets an existing database pass through with
    // its rows kept, but it also means that changing a column here does not alter tables already
    // created. The NOCASE collation on email applies to the unique rule and to the lookups by
    // email: "Ann@x" and "ann@x" are one account. It folds ASCII letters only.
    return Exec(db_, "PRAGMA journal_mode=WAL", error) &&
           Exec(db_, "PRAGMA foreign_keys=ON", error) &&
           Exec(db_,
                "CREATE TABLE IF NOT EXISTS accounts("
                " id INTEGER PRIMARY KEY,"
                " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                " salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL,"
                " logged_in INTEGER NOT NULL DEFAULT 0,"
                " created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
                "CREATE TABLE IF NOT EXISTS tags("
                " account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                " id INTEGER NOT NULL, name TEXT NOT NULL, comment TEXT NOT NULL,"
                " battery REAL NOT NULL, signaldBm INTEGER NOT NULL, fired INTEGER NOT NULL,"
                " doormode INTEGER NOT NULL, beeping INTEGER NOT NULL, lastComm INTEGER NOT NULL,"
                " typeid INTEGER NOT NULL, beepOptionDefault INTEGER NOT NULL, updated TEXT,"
                " PRIMARY KEY(account, id));"
                "CREATE TABLE IF NOT EXISTS mails("
                " id INTEGER PRIMARY KEY, recipient TEXT NOT NULL, flag INTEGER NOT NULL,"
                " tagName TEXT NOT NULL, received TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);",
                error);
}

std::optional<int64_t> CLedger::Authenticate(const std::string& email,
                                             const std::string& password) {
    CPasswordHash stored;
    int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        CStatement find(db_, "SELECT id, salt, hash, iterations FROM accounts WHERE email = ?");
        find.Bind(1, email);
        if (find.Step() != SQLITE_ROW) return std::nullopt;
        id = find.Int(0);
        stored.salt = find.Blob(1);
        stored.hash = find.Blob(2);
        // The iteration count comes from the row, not from options_, so a changed pbkdf2Iterations
        // affects only hashes made afterwards.
        stored.iterations = int(find.Int(3));
    }
    // The slow hash runs outside the lock so one login does not hold up the others.
    if (!VerifyPassword(password, stored)) return std::nullopt;
    return id;
}

CHttpAnswer CLedger::WebMethod(std::string_view method, std::string_view body) {
    std::string why;
    std::optional<CValue> request = ParseRelaxedObject(body, &why);
    if (!request) return Error(400, "Malformed request body: " + why);
    const std::string* email = StringMember(*request, "email", kMaxEmail);
    const std::string* password = StringMember(*request, "password", kMaxPassword);
    // Checked ahead of the method name, so even an unknown method gets this 400 when its
    // credentials are absent.
    if (!email || !password) return Error(400, "The request needs email and password strings.");

    if (method == "CreateAccount") {
        if (email->find('@') == std::string::npos || password->empty()) {
            return Error(400, "An e-mail address and a password are needed.");
        }
        // Hashed before the lock is taken, as in Authenticate, so that other requests can proceed
        // meanwhile.
        CPasswordHash hash = HashPassword(*password, options_.pbkdf2Iterations);
        std::lock_guard lock(mutex_);
        CStatement insert(db_,
                          "INSERT INTO accounts(email, salt, hash, iterations) VALUES(?,?,?,?)");
        insert.Bind(1, *email)
            .BindBlob(2, hash.salt)
            .BindBlob(3, hash.hash)
            .Bind(4, int64_t{hash.iterations});
        // The insert relies on the UNIQUE rule instead of looking the address up first, which
        // leaves no gap in which another connection could add the same one. Extended result codes
        // are not enabled, so a clash arrives as plain SQLITE_CONSTRAINT.
        int rc = insert.Step();
        if (rc == SQLITE_CONSTRAINT)
            return Error(409, "An account with this e-mail already exists.");
        // The error text belongs to the connection, so it has to be read before the mutex is
        // released and another call replaces it.
        if (rc != SQLITE_DONE) return Error(500, sqlite3_errmsg(db_));
        return Done();
    }

    // Every method below acts on the id found here, never on an id from the body. The logged_in
    // column plays no part: each request has to bring its credentials again.
    std::optional<int64_t> account = Authenticate(*email, *password);
    if (!account) return Error(401, "Invalid e-mail address or password.");

    if (method == "UpdateAccount") {
        const std::string* newEmail = StringMember(*request, "newEmail", kMaxEmail);
        const std::string* newPassword = StringMember(*request, "newPassword", kMaxPassword);
        if (!newEmail || !newPassword || newEmail->find('@') == std::string::npos ||
            newPassword->empty()) {
            return Error(400, "A new e-mail address and a new password are needed.");
        }
        CPasswordHash hash = HashPassword(*newPassword, options_.pbkdf2Iterations);
        std::lock_guard lock(mutex_);
        CStatement update(db_,
                          "UPDATE accounts SET email = ?, salt = ?, hash = ?, iterations = ? "
                          "WHERE id = ?");
        update.Bind(1, *newEmail)
            .BindBlob(2, hash.salt)
            .BindBlob(3, hash.hash)
            .Bind(4, int64_t{hash.iterations})
            .Bind(5, *account);
        // Keeping the current address is no conflict, since the unique rule compares against other
        // rows only. The id stays the same, so tags and nick survive a change of address.
        int rc = update.Step();
        if (rc == SQLITE_CONSTRAINT)
            return Error(409, "An account with this e-mail already exists.");
        if (rc != SQLITE_DONE) return Error(500, sqlite3_errmsg(db_));
        return Done();
    }

    if (method == "ManagerLogout") {
        std::lock_guard lock(mutex_);
        // Only the flag is cleared; the mirrored tags stay and can still be listed.
        CStatement update(db_, "UPDATE accounts SET logged_in = 0 WHERE id = ?");
        update.Bind(1, *account).Run();
        return Done();
    }

    if (method == "ManagerUpdate") {
        const CValue* tagValue = request->Find("tag");
        if (!tagValue) return Error(400, "The request needs a tag object.");
        // Parsed before locking, so a bad tag costs no database work. StoreTag then touches this
        // one id and leaves the account's other tags as they are.
        std::optional<CMirroredTag> tag = ParseTag(*tagValue, &why);
        if (!tag) return Error(400, why);
        std::lock_guard lock(mutex_);
        if (!StoreTag(db_, *account, *tag)) return Error(500, sqlite3_errmsg(db_));
        return Done();
    }

    if (method == "ManagerLogin" || method == "ManagerUpdateAll") {
        const CValue* list = request->Find("quillon");
        if (!list || list->type != CValue::Type::Array) {
            return Error(400, "The request needs a quillon list.");
        }
        if (list->items.size() > kMaxTags) return Error(400, "More than 255 tags.");
        std::vector<CMirroredTag> tags;
        // The entire list is parsed before anything is deleted, so one bad tag refuses the request
        // and leaves the old mirror intact. If an id occurs twice, the later entry replaces the
        // earlier one when stored.
        for (const CValue& item : list->items) {
            std::optional<CMirroredTag> tag = ParseTag(item, &why);
            if (!tag) return Error(400, why);
            tags.push_back(std::move(*tag));
        }
        std::lock_guard lock(mutex_);
        // The program sends its whole table: the mirror becomes exactly that.
        bool stored = Exec(db_, "BEGIN IMMEDIATE");
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens
        // before the first change. Each later step runs only while `stored` is true; without that,
        // a failed BEGIN would let the DELETE take effect on its own, outside a transaction. An
        // empty list is valid and simply clears the mirror.
        CStatement clear(db_, "DELETE FROM tags WHERE account = ?");
        stored = stored && clear.Bind(1, *account).Run();
        for (const CMirroredTag& tag : tags) stored = stored && StoreTag(db_, *account, tag);
        if (method == "ManagerLogin") {
            CStatement login(db_, "UPDATE accounts SET logged_in = 1 WHERE id = ?");
            stored = stored && login.Bind(1, *account).Run();
        }
        if (!stored) {
            // Copied before ROLLBACK, which runs on the same connection and would replace its
            // error state.
            std::string message = sqlite3_errmsg(db_);
            Exec(db_, "ROLLBACK");
            return Error(500, message);
        }
        Exec(db_, "COMMIT");
        if (method == "ManagerUpdateAll") return Done();
        // The nick is "ks" and the account id, so account 7 gets "ks7". Accounts and NickOf build
        // it the same way, and the three must stay in step.
        return {200, "application/json; charset=utf-8",
                "{\"d\":{\"__type\":\"Skyledger.IRCConnectInformation\",\"nick\":" +
                    JsonString("ks" + std::to_string(*account)) +
                    ",\"port\":" + std::to_string(options_.ircPort) +
                    ",\"server\":" + JsonString(options_.ircHost) + "}}"};
    }

    // Reached only with valid credentials; an unknown method with wrong ones gets the 401 above.
    return Error(404, "Unknown web method.");
}

// Sends nothing: it records the request in the mails table, where Mails can read it back.
CHttpAnswer CLedger::Emailer(const QueryMap& query) {
    const std::string* to = QueryValue(query, "to");
    const std::string* flagText = QueryValue(query, "flag");
    const std::string* tagName = QueryValue(query, "tagName");
    if (!to || !flagText || !tagName) return {400, "text/plain", "to, flag and tagName needed\n"};
    std::optional<int64_t> flag = ParseInteger(*flagText);
    // The flag is held to 32 bits because Mails returns it as an int.
    if (!flag || *flag < INT32_MIN || *flag > INT32_MAX || to->size() > kMaxEmail ||
        tagName->size() > kMaxText) {
        return {400, "text/plain", "bad query\n"};
    }
    {
        std::lock_guard lock(mutex_);
        CStatement insert(db_, "INSERT INTO mails(recipient, flag, tagName) VALUES(?,?,?)");
        if (!insert.Bind(1, *to).Bind(2, *flag).Bind(3, *tagName).Run()) {
            return {500, "text/plain", "cannot record the mail\n"};
        }
    }
    // The configured status is applied after the insert, so a mail is on record even when the
    // answer is set to a failure such as 500.
    return {options_.emailerStatus, "text/plain", "OK\n"};
}

// Needs no lock, as it reads only the query and options_. The answer is two hexadecimal numbers,
// high part first, then the description, "#" and the download address.
CHttpAnswer CLedger::CheckUpdate(const QueryMap& query) {
    const std::string* lowText = QueryValue(query, "version_low");
    const std::string* highText = QueryValue(query, "version_high");
    std::optional<int64_t> low = lowText ? ParseInteger(*lowText) : std::nullopt;
    std::optional<int64_t> high = highText ? ParseInteger(*highText) : std::nullopt;
    if (!low || !high || *low < INT32_MIN || *low > INT32_MAX || *high < INT32_MIN ||
        *high > INT32_MAX) {
        return {400, "text/plain", "version_low and version_high needed\n"};
    }
    // Each number takes at most eight hex digits, so both with their spaces and the terminator
    // need 19 bytes. With no update set, version_high=65537 and version_low=3 give "10001 3 No
    // update available#none"; a negative part prints as its 32-bit pattern, -1 as ffffffff.
    char words[32];
    if (options_.update) {
        std::snprintf(words, sizeof words, "%x %x ", options_.update->mostSignificant,
                      options_.update->leastSignificant);
        return {200, "text/plain",
                words + options_.update->description + "#" + options_.update->downloadUrl};
    }
    // Nothing newer configured: the caller's own version, which it takes as up to date.
    std::snprintf(words, sizeof words, "%x %x ", uint32_t(int32_t(*high)), uint32_t(int32_t(*low)));
    return {200, "text/plain", std::string(words) + "No update available#none"};
}

bool CLedger::SeedAccount(const std::string& email, const std::string& password,
                          std::string* error) {
    // The same limits as in WebMethod; a longer seed password would be stored but then refused at
    // each login.
    if (email.empty() || email.size() > kMaxEmail || email.find('@') == std::string::npos ||
        password.empty() || password.size() > kMaxPassword) {
        if (error) *error = "the seed account needs an e-mail address and a password";
        return false;
    }
    CPasswordHash hash = HashPassword(password, options_.pbkdf2Iterations);
    std::lock_guard lock(mutex_);
    // The upsert changes only salt, hash and iterations of an existing row, so its id, logged_in
    // flag and tags remain. INSERT OR REPLACE would delete the row first and, through the cascade,
    // its tags.
    CStatement upsert(db_,
                      "INSERT INTO accounts(email, salt, hash, iterations) VALUES(?,?,?,?) "
                      "ON CONFLICT(email) DO UPDATE SET salt = excluded.salt, "
                      "hash = excluded.hash, iterations = excluded.iterations");
    upsert.Bind(1, email)
        .BindBlob(2, hash.salt)
        .BindBlob(3, hash.hash)
        .Bind(4, int64_t{hash.iterations});
    if (!upsert.Run()) {
        if (error) *error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

std::vector<CAccountSummary> CLedger::Accounts() {
    std::lock_guard lock(mutex_);
    // The count is a subquery, so an account without tags is still listed, with 0.
    CStatement select(db_,
                      "SELECT a.email, a.id, a.logged_in, "
                      "(SELECT COUNT(*) FROM tags t WHERE t.account = a.id) "
                      "FROM accounts a ORDER BY a.email");
    std::vector<CAccountSummary> accounts;
    while (select.Step() == SQLITE_ROW) {
        accounts.push_back({select.Text(0), "ks" + std::to_string(select.Int(1)),
                            select.Int(2) != 0, int(select.Int(3))});
    }
    return accounts;
}

// An unknown address and an account without tags both give an empty list; NickOf can tell them
// apart.
std::vector<CMirroredTag> CLedger::Tags(const std::string& email) {
    std::lock_guard lock(mutex_);
    CStatement select(db_,
                      "SELECT t.id, t.name, t.comment, t.battery, t.signaldBm, t.fired, t.doormode,"
                      " t.beeping, t.lastComm, t.typeid, t.beepOptionDefault FROM tags t"
                      " JOIN accounts a ON a.id = t.account WHERE a.email = ? ORDER BY t.id");
    select.Bind(1, email);
    std::vector<CMirroredTag> tags;
    while (select.Step() == SQLITE_ROW) {
        CMirroredTag tag;
        // Columns are read by position, so this numbering must follow the order of the SELECT
        // list.
        tag.id = int(select.Int(0));
        tag.name = select.Text(1);
        tag.comment = select.Text(2);
        tag.battery = select.Double(3);
        tag.signaldBm = int(select.Int(4));
        tag.fired = select.Int(5) != 0;
        tag.doormode = select.Int(6) != 0;
        tag.beeping = select.Int(7) != 0;
        tag.lastComm = select.Int(8);
        tag.typeId = int(select.Int(9));
        tag.beepOptionDefault = int(select.Int(10));
        tags.push_back(std::move(tag));
    }
    return tags;
}

std::optional<std::string> CLedger::NickOf(const std::string& email) {
    std::lock_guard lock(mutex_);
    CStatement select(db_, "SELECT id FROM accounts WHERE email = ?");
    select.Bind(1, email);
    if (select.Step() != SQLITE_ROW) return std::nullopt;
    return "ks" + std::to_string(select.Int(0));
}

std::vector<CMailRecord> CLedger::Mails() {
    std::lock_guard lock(mutex_);
    // No statement deletes mails, so ids grow with each insert and this order is the order of
    // arrival.
    CStatement select(db_, "SELECT recipient, flag, tagName FROM mails ORDER BY id");
    std::vector<CMailRecord> mails;
    while (select.Step() == SQLITE_ROW) {
        mails.push_back({select.Text(0), int(select.Int(1)), select.Text(2)});
    }
    return mails;
}

}  // namespace kestrova::skyledger
