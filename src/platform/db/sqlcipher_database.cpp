// Implements Database over SQLite with SQLCipher encryption; SQLITE_HAS_CODEC is defined before
// sqlite3.h so that sqlite3_key is declared. Open and Create manage keys, trying a raw key derived
// from the file's salt before the password. Open also installs a case-insensitive collation and
// LIKE on each connection. Query and Execute translate Access SQL, while the row methods work by
// rowid. statements_ owns prepared statements, rowStatements_ points into it and tables_ caches
// schemas; SchemaChanged empties all three. Posts gather in a transaction that BeginBatch opens
// and Commit ends.
#define SQLITE_HAS_CODEC 1
#include "platform/db/sqlcipher_database.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <functional>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/utf8.h>

#include "platform/db/open_databases.h"
#include "platform/db/sqlcipher_keys.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform::db {

namespace {

// Decodes UTF-8 into case-folded code points, one per character. A malformed sequence, which
// U8_NEXT returns as a negative value, becomes U+FFFD, so a bad byte still takes one position. The
// reserve is an upper bound, because every code point takes at least one byte.
std::vector<UChar32> Folded(const unsigned char* s, int32_t len) {
    std::vector<UChar32> out;
    out.reserve(static_cast<size_t>(len));
    int32_t i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        out.push_back(c < 0 ? 0xFFFD : u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
    return out;
}

// LIKE with % (any run) and _ (any one character), letter case ignored.
bool LikeMatch(const std::vector<UChar32>& p, const std::vector<UChar32>& s) {
    // Greedy matching with one backtrack point. starP holds the last % seen, and starS holds the
    // text position it began to cover. On a mismatch, the % takes one more character and matching
    // resumes just after it. For "a%c" against "abbc": a matches, % starts at 1, c fails against b
    // twice, each time widening the %, then c matches c and the pattern is used up. There is no
    // escape character, so % and _ are always wildcards.
    size_t pi = 0, si = 0, starP = std::string::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '%') {
            starP = pi++;
            starS = si;
        } else if (pi < p.size() && (p[pi] == '_' || p[pi] == s[si])) {
            ++pi;
            ++si;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    // A pattern tail made only of % matches the empty rest: "ab%%" matches "ab".
    while (pi < p.size() && p[pi] == '%')
        ++pi;
    return pi == p.size();
}

// The LIKE operator calls like(pattern, text), so argv[0] is the pattern. A Null on either side
// gives Null, as SQL's LIKE does.
void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL ||
        sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto pattern = Folded(sqlite3_value_text(argv[0]), sqlite3_value_bytes(argv[0]));
    auto text = Folded(sqlite3_value_text(argv[1]), sqlite3_value_bytes(argv[1]));
    sqlite3_result_int(ctx, LikeMatch(pattern, text) ? 1 : 0);
}

// The first 16 bytes of a file: the plain header of an unencrypted database,
// or the salt of an encrypted one.
struct Header {
    // size is 0 when the file's size cannot be read.
    uintmax_t size = 0;
    bool complete = false; // 16 bytes read
    FileSalt bytes{};
    bool Plain() const {
        return complete && std::string_view(reinterpret_cast<const char*>(bytes.data()), 16) ==
                               std::string_view("SQLite format 3\0", 16);
    }
};

// A file that is missing, unreadable or shorter than 16 bytes leaves complete false, so Plain() is
// false and Open does not take the raw-key path.
Header ReadHeader(const std::string& path) {
    Header h;
    std::error_code ec;
    h.size = std::filesystem::file_size(ToFsPath(path), ec);
    if (ec)
        h.size = 0;
    std::ifstream in(ToFsPath(path), std::ios::binary);
    in.read(reinterpret_cast<char*>(h.bytes.data()), static_cast<std::streamsize>(h.bytes.size()));
    h.complete = in.gcount() == static_cast<std::streamsize>(h.bytes.size());
    return h;
}

} // namespace

// The collation of text columns: ICU's Russian order with letter case ignored
// (secondary strength), and among texts it finds equal, the order of their
// case-folded code points, so that two texts are equal exactly when they are
// equal letter case ignored.
struct SqlCipherDatabase::Collation {
    UCollator* collator = nullptr;
    // Only a hard ICU error throws; a fallback-locale warning is not U_FAILURE.
    Collation() {
        UErrorCode err = U_ZERO_ERROR;
        collator = ucol_open("ru", &err);
        if (U_FAILURE(err))
            throw MakeEngineError("Не удается загрузить порядок сортировки.");
        // Secondary strength keeps accents apart but treats letter case as equal.
        ucol_setStrength(collator, UCOL_SECONDARY);
    }
    ~Collation() { ucol_close(collator); }

    static int Compare(void* self, int la, const void* a, int lb, const void* b) {
        auto* c = static_cast<Collation*>(self);
        UErrorCode err = U_ZERO_ERROR;
        UCollationResult r = ucol_strcollUTF8(c->collator, static_cast<const char*>(a), la,
                                              static_cast<const char*>(b), lb, &err);
        // After an ICU error, the order comes from the folded code points alone.
        if (U_SUCCESS(err) && r != UCOL_EQUAL)
            return r == UCOL_LESS ? -1 : 1;
        auto x = Folded(static_cast<const unsigned char*>(a), la);
        auto y = Folded(static_cast<const unsigned char*>(b), lb);
        // Vectors compare element by element, so a folded prefix sorts before the longer text.
        return x < y ? -1 : (y < x ? 1 : 0);
    }
};

// Owns one prepared statement and finalizes it on destruction. A move leaves the source holding
// null, whose finalize does nothing. db_ is used only to turn a failed call into an exception
// through Fail.
class SqlCipherDatabase::Stmt {
public:
    Stmt(sqlite3_stmt* s, SqlCipherDatabase* db) : s_(s), db_(db) {}
    Stmt(Stmt&& o) noexcept : s_(o.s_), db_(o.db_) { o.s_ = nullptr; }
    Stmt(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(s_); }

    void Bind(int i, const Value& v) {
        int rc = SQLITE_OK;
        switch (v.kind()) {
        case Value::Kind::Null:
            rc = sqlite3_bind_null(s_, i);
            break;
        case Value::Kind::Integer:
            rc = sqlite3_bind_int64(s_, i, v.Int());
            break;
        case Value::Kind::Float:
            rc = sqlite3_bind_double(s_, i, v.Float());
            break;
        case Value::Kind::Boolean:
            // True is stored as -1, the Access Yes value; FromStorage reads any non-zero number
            // back as true.
            rc = sqlite3_bind_int(s_, i, v.Bool() ? -1 : 0);
            break;
        case Value::Kind::Text:
            // SQLITE_TRANSIENT makes the engine copy the bytes. The date case needs this, because
            // iso is destroyed at the end of its block, before the statement runs.
            rc = sqlite3_bind_text(s_, i, v.Text().data(), static_cast<int>(v.Text().size()),
                                   SQLITE_TRANSIENT);
            break;
        case Value::Kind::DateTime: {
            std::string iso = v.Date().Iso();
            rc = sqlite3_bind_text(s_, i, iso.data(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
            break;
        }
        }
        // Fail always throws, so a failed bind never reaches the step.
        if (rc != SQLITE_OK)
            db_->Fail();
    }
    void BindAll(const std::vector<Value>& values) {
        for (size_t i = 0; i < values.size(); ++i)
            Bind(static_cast<int>(i + 1), values[i]);
    }
    // True while there is a row.
    bool Step() {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // The statement is reset before Fail throws, so a cached statement can be used again after
        // the error.
        sqlite3_reset(s_);
        db_->Fail();
    }
    void Reset() {
        sqlite3_reset(s_);
        // Clearing sets every parameter back to Null, so a cached statement carries no value over
        // into its next use.
        sqlite3_clear_bindings(s_);
    }
    int Columns() const { return sqlite3_column_count(s_); }
    // A BLOB is read as text bytes. NULL, and any other storage class, gives a default Value.
    Value Column(int i) const {
        switch (sqlite3_column_type(s_, i)) {
        case SQLITE_INTEGER:
            return Value(static_cast<int64_t>(sqlite3_column_int64(s_, i)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(s_, i));
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
            return Value(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s_, i))));
        }
        default:
            return {};
        }
    }
    // Reads the column as a 64-bit integer whatever its storage class; it is used for the rowid
    // and the pk flag.
    int64_t Int(int i) const { return sqlite3_column_int64(s_, i); }

private:
    sqlite3_stmt* s_;
    SqlCipherDatabase* db_;
};

// Gives a stored value back in the field's type. Booleans come from 0 or non-zero numbers, and
// dates from ISO text that DateTime::FromIso accepts; other text is kept as it is. A non-text
// value in a text field becomes its text, and an integer in a Float field becomes a double, so 3
// becomes 3.0. Null always stays Null.
Value FromStorage(const Value& stored, FieldType type) {
    if (stored.IsNull())
        return stored;
    switch (type) {
    case FieldType::Boolean:
        if (stored.kind() == Value::Kind::Integer)
            return Value(stored.Int() != 0);
        if (stored.kind() == Value::Kind::Float)
            return Value(stored.Float() != 0);
        return stored;
    case FieldType::DateTime:
        if (stored.kind() == Value::Kind::Text)
            if (auto d = DateTime::FromIso(stored.Text()))
                return Value(*d);
        return stored;
    case FieldType::WideString:
        return stored.kind() == Value::Kind::Text ? stored : Value(stored.ToText());
    case FieldType::Float:
        return stored.kind() == Value::Kind::Integer ? Value(static_cast<double>(stored.Int())) : stored;
    default:
        return stored;
    }
}

SqlCipherDatabase::SqlCipherDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {
    // Registration makes other databases' CommitAllBut reach this one until the destructor removes
    // it.
    open_databases::Add(this);
}

SqlCipherDatabase::~SqlCipherDatabase() {
    // Removing first keeps others from committing this database while it closes. Its own batch is
    // then committed, and errors are swallowed.
    open_databases::Remove(this);
    try {
        Commit();
    } catch (const std::exception&) {
        // The file is being closed; what the engine could not write is reported
        // by nothing here, as closing itself cannot fail.
    }
    // rowStatements_ only points into statements_. Both are emptied, which finalizes every
    // statement before the connection closes, so sqlite3_close_v2 can release it at once.
    rowStatements_.clear();
    statements_.clear();
    sqlite3_close_v2(db_);
}

std::unique_ptr<SqlCipherDatabase> SqlCipherDatabase::Open(const std::string& path,
                                                           const std::string& password, int busyTimeoutMs) {
    if (!FileExists(path))
        throw MakeEngineError(messages::FileNotFound(path));
    const Header header = ReadHeader(path);
    // An empty file, or one whose size cannot be read, is refused as not a database.
    if (header.size == 0)
        throw MakeEngineError(messages::NotADatabase(path));
    const bool plain = header.Plain();
    // Without the plain header the file is encrypted or no database at all;
    // SQLCipher's files are whole pages of 1024 bytes.
    const bool maybeEncrypted = !plain && header.size % 1024 == 0;

    // Opens the file with a key (none when empty) and reads its schema.
    auto attempt = [&](const std::string& key, int& rc) {
        sqlite3* raw = nullptr;
        rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        // The handle is wrapped before rc is checked, so any throw closes it through the
        // destructor; sqlite3_open_v2 can return a handle even when it fails.
        std::unique_ptr<SqlCipherDatabase> db(new SqlCipherDatabase(raw, path));
        if (rc != SQLITE_OK)
            throw MakeEngineError(messages::NotADatabase(path));
        if (!key.empty() && sqlite3_key(raw, key.data(), static_cast<int>(key.size())) != SQLITE_OK)
            throw MakeEngineError("Не удается задать ключ шифрования базы данных \"" + path +
                                  "\": " + sqlite3_errmsg(raw) + ".");
        sqlite3_busy_timeout(raw, busyTimeoutMs);
        char* err = nullptr;
        // Reading the schema is the first real use of the key. A wrong key shows up here as
        // SQLITE_NOTADB in rc, and the caller decides what that means.
        rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &err);
        sqlite3_free(err);
        return db;
    };

    int rc = SQLITE_OK;
    std::unique_ptr<SqlCipherDatabase> db;
    // The password is ignored for a file with the plain header.
    const bool keyed = !plain && !password.empty();
    std::optional<FileKey> key;
    bool derivedNow = false;
    // The raw key is tried only when a full 16-byte salt was read from a file whose size fits
    // whole pages. The cache is checked first, and the key is derived only when nothing is cached.
    if (keyed && maybeEncrypted && header.complete) {
        DerivedKeys::Instance().CountOpening();
        key = DerivedKeys::Instance().Find(header.bytes, password);
        if (!key) {
            key = DeriveFileKey(password, header.bytes);
            // derivedNow marks a newly derived key, so that it is remembered only after it has
            // opened the file.
            derivedNow = key.has_value();
        }
    }
    if (key) {
        std::string text = RawKeyText(*key);
        db = attempt(text, rc);
        WipeText(text);
        if (rc == SQLITE_OK && derivedNow)
            DerivedKeys::Instance().Remember(header.bytes, password, *key);
        // Forgetting the cached entry keeps a wrong key from being tried again for this salt and
        // password. The file is then opened again with the password, and the first handle is
        // closed by reset before that.
        if (rc == SQLITE_NOTADB) {
            // Not the key of this password, or a file whose key the library
            // derives otherwise: the library decides with the password itself.
            DerivedKeys::Instance().Forget(header.bytes, password);
            db.reset();
            db = attempt(password, rc);
        }
    } else {
        // With no raw key, an encrypted file gets the password, and a plain file or an empty
        // password gets no key at all.
        db = attempt(keyed ? password : std::string(), rc);
    }
    // The key bytes are wiped whether or not the open succeeded.
    if (key)
        OPENSSL_cleanse(key->data(), key->size());

    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        throw MakeEngineError(messages::FileInUse(path));
    // For example, a header-less 8192-byte file that rejects the key reports a bad password, while
    // a header-less 1000-byte file reports that it is not a database.
    if (rc == SQLITE_NOTADB || (rc != SQLITE_OK && !plain)) {
        if (maybeEncrypted)
            throw MakeEngineError(messages::InvalidPassword(), codes::kBadPassword);
        throw MakeEngineError(messages::NotADatabase(path));
    }
    // Any other failure on a plain file is reported through Fail, from the engine's own code.
    if (rc != SQLITE_OK)
        db->Fail();

    sqlite3* raw = db->db_;
    // The collation is registered with no destructor, so collation_ owns it. The destructor body
    // closes the connection before members are destroyed, so the collation outlives its use.
    db->collation_ = std::make_unique<Collation>();
    // Replacing the two-argument like() changes the LIKE operator: it ignores case beyond ASCII,
    // through Folded.
    if (sqlite3_create_collation_v2(raw, kTextCollation, SQLITE_UTF8, db->collation_.get(),
                                    &Collation::Compare, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(raw, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &LikeFunction,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        db->Fail();
    return db;
}

void SqlCipherDatabase::Create(const std::string& path, const std::string& password) {
    std::error_code ec;
    // An existing file is never overwritten.
    if (std::filesystem::exists(ToFsPath(path), ec))
        throw MakeEngineError("Файл \"" + path + "\" уже существует.");
    // Writes the header, which makes the file a database (and encrypts its
    // first page when a key is given).
    auto make = [&](const std::string& key) {
        sqlite3* raw = nullptr;
        // Opening alone does not write a database. Setting user_version forces the header and
        // first page to be written, encrypted when a key was given.
        int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc == SQLITE_OK && !key.empty())
            rc = sqlite3_key(raw, key.data(), static_cast<int>(key.size()));
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(raw, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
        // The message is read before the handle is closed, and the handle is closed on every path
        // before any throw.
        std::string message = rc == SQLITE_OK ? "" : sqlite3_errmsg(raw);
        sqlite3_close_v2(raw);
        if (rc != SQLITE_OK)
            throw MakeEngineError("Не удается создать файл базы данных \"" + path + "\": " + message + ".");
    };

    // A protected file gets a salt of ours and the key derived from it, given
    // as a raw key: the derivation is paid here once, and opening the file in
    // this run finds its key.
    FileSalt salt{};
    std::optional<FileKey> key;
    // No password, or a failure of RAND_bytes, leaves key empty. make(password) then creates a
    // plain file for an empty password.
    if (!password.empty() && RAND_bytes(salt.data(), static_cast<int>(salt.size())) == 1)
        key = DeriveFileKey(password, salt);
    if (!key) {
        make(password);
        return;
    }
    std::string text = RawKeyText(*key, &salt);
    try {
        make(text);
    } catch (...) {
        // On failure, the key text and key are wiped before rethrowing.
        WipeText(text);
        OPENSSL_cleanse(key->data(), key->size());
        throw;
    }
    WipeText(text);
    const Header header = ReadHeader(path);
    // The salt is checked against the first 16 bytes actually written. Only a match is remembered,
    // so that Open in this run finds the key by that salt and password.
    if (header.complete && header.bytes == salt) {
        DerivedKeys::Instance().Remember(salt, password, *key);
        OPENSSL_cleanse(key->data(), key->size());
        return;
    }
    // The library did not take the salt: the file would open with this key
    // only, never with the password. Made again from the password.
    OPENSSL_cleanse(key->data(), key->size());
    // The file keyed with the raw key is deleted and made again, keyed with the password.
    std::filesystem::remove(ToFsPath(path), ec);
    make(password);
}

// Turns the connection's last error into an engine error, and always throws. The extended codes
// are tested first. A CHECK failure whose message names the "len:" kind means the value is too
// long; int: and date: failures, or any other CHECK, mean a type mismatch.
void SqlCipherDatabase::Fail() {
    const int code = sqlite3_extended_errcode(db_);
    const std::string msg = sqlite3_errmsg(db_);
    auto constraint = [&](std::string_view kind) {
        return msg.find(std::string("failed: ") + std::string(kind)) != std::string::npos;
    };
    switch (code) {
    case SQLITE_CONSTRAINT_CHECK:
        if (constraint(kLengthCheck))
            throw MakeEngineError(messages::FieldTooSmall());
        throw MakeEngineError(messages::TypeMismatch());
    case SQLITE_CONSTRAINT_NOTNULL:
        throw MakeEngineError(messages::NullKey());
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        throw MakeEngineError(messages::DuplicateKey());
    default:
        break;
    }
    // Masking with 0xFF reduces an extended code to its primary one; for example, every BUSY
    // variant becomes SQLITE_BUSY.
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw MakeEngineError(messages::Locked());
    case SQLITE_READONLY:
        throw MakeEngineError(messages::ReadOnly());
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        throw MakeEngineError(messages::NotADatabase(path_));
    default:
        break;
    }
    throw MakeEngineError("Ошибка ядра базы данных: " + msg + ".");
}

// Only the first statement of sql is compiled, because the tail is ignored. A text holding several
// statements must go through sqlite3_exec instead.
SqlCipherDatabase::Stmt SqlCipherDatabase::Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
        Fail();
    return Stmt(s, this);
}

// Statements are keyed by their exact SQL text. Each one is kept through a unique_ptr, so the
// references and pointers handed out stay valid as the map grows, until it is cleared.
SqlCipherDatabase::Stmt& SqlCipherDatabase::Cached(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end())
        it = statements_.emplace(sql, std::make_unique<Stmt>(Prepare(sql))).first;
    return *it->second;
}

// Steps until done and discards any rows.
void SqlCipherDatabase::Exec(const std::string& sql) {
    Stmt s = Prepare(sql);
    while (s.Step()) {
    }
}

void SqlCipherDatabase::CommitOthers() {
    open_databases::CommitAllBut(this);
}

void SqlCipherDatabase::BeginBatch() {
    CommitOthers();
    // A batch older than the limit is committed first. For example, a batch begun at 0 ms and
    // posted to at 600 ms is committed, and a new one begins.
    if (batch_ && std::chrono::steady_clock::now() - batchStart_ > kPostBatchLimit)
        Commit();
    // BEGIN is issued only when no transaction is open on the connection, so a batch never nests
    // inside one opened some other way.
    if (!batch_ && sqlite3_get_autocommit(db_)) {
        Exec("BEGIN");
        batch_ = true;
        batchStart_ = std::chrono::steady_clock::now();
    }
}

void SqlCipherDatabase::Commit() {
    if (!batch_)
        return;
    // The flag is cleared before COMMIT, so a COMMIT that throws is not retried by later Commit
    // calls. COMMIT is skipped when no transaction remains open.
    batch_ = false;
    if (!sqlite3_get_autocommit(db_))
        Exec("COMMIT");
}

void SqlCipherDatabase::SchemaChanged() {
    tables_.clear();
    // rowStatements_ is cleared before statements_, because it holds pointers to the statements
    // that statements_ owns.
    rowStatements_.clear();
    statements_.clear();
}

const TableInfo* SqlCipherDatabase::FindTable(std::string_view name) {
    // The cache key is the case-folded name, so "Orders" and "ORDERS" share one entry.
    const std::string key = FoldCase(name);
    if (auto it = tables_.find(key); it != tables_.end())
        return &it->second;
    std::string stored, sql;
    {
        Stmt s = Prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table'");
        while (s.Step()) {
            Value n = s.Column(0);
            if (n.kind() != Value::Kind::Text || n.Text().rfind("sqlite_", 0) == 0 ||
                !EqualsIgnoreCase(n.Text(), name))
                continue;
            stored = n.Text();
            sql = s.Column(1).ToText();
            break;
        }
    }
    // A missing table is not cached, so a table created later is still found.
    if (stored.empty())
        return nullptr;
    std::string upperSql = sql;
    for (char& c : upperSql)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // AUTOINCREMENT is looked for anywhere in the table's CREATE text, after ASCII upper-casing.
    const bool autoIncrement = upperSql.find("AUTOINCREMENT") != std::string::npos;
    TableInfo info;
    info.name = stored;
    Stmt s = Prepare("PRAGMA table_info(" + QuoteName(stored) + ")");
    while (s.Step()) {
        // cid, name, type, notnull, dflt_value, pk
        info.columns.push_back(ColumnFromDeclaration(s.Column(1).ToText(), s.Column(2).ToText(),
                                                     s.Int(5) != 0, autoIncrement, !s.Column(4).IsNull()));
    }
    return &tables_.emplace(key, std::move(info)).first->second;
}

std::vector<std::string> SqlCipherDatabase::TableNames() {
    CommitOthers();
    std::vector<std::string> names;
    Stmt s = Prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (s.Step()) {
        std::string n = s.Column(0).ToText();
        if (n.rfind("sqlite_", 0) != 0)
            names.push_back(std::move(n));
    }
    // Sorting ignores letter case: "b" and "A" come out as "A", "b".
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
    return names;
}

ResultSet SqlCipherDatabase::Query(std::string_view accessSql) {
    CommitOthers();
    tables_.clear(); // another connection may have changed the schema
    Translation t = TranslateAccessSql(accessSql, *this);
    // Only a translation of kind Select can give rows.
    if (t.kind != Translation::Kind::Select)
        throw DatasetError("Инструкция не возвращает набор записей.");
    ResultSet rs;
    rs.columns = t.columns;
    Stmt s = Prepare(t.sql);
    s.BindAll(t.params);
    while (s.Step()) {
        std::vector<Value> row;
        row.reserve(rs.columns.size());
        for (size_t i = 0; i < rs.columns.size(); ++i)
            row.push_back(FromStorage(s.Column(static_cast<int>(i)), rs.columns[i].type));
        rs.rows.push_back(std::move(row));
    }
    return rs;
}

int64_t SqlCipherDatabase::Execute(std::string_view accessSql) {
    CommitOthers();
    // The own batch is committed first, so a command never runs inside gathered posts.
    Commit();
    tables_.clear();
    Translation t = TranslateAccessSql(accessSql, *this);
    switch (t.kind) {
    case Translation::Kind::Select: {
        Stmt s = Prepare(t.sql);
        s.BindAll(t.params);
        while (s.Step()) {
        }
        // A SELECT run as a command is stepped to its end, and reports 0 changed rows.
        return 0;
    }
    case Translation::Kind::CreateTable:
        Exec(t.sql);
        // The schema caches and every cached statement are dropped after a CREATE TABLE.
        SchemaChanged();
        return 0;
    case Translation::Kind::AddColumns:
        AddColumns(t);
        return 0;
    case Translation::Kind::AlterColumn:
        AlterColumn(t);
        return 0;
    case Translation::Kind::Insert:
    case Translation::Kind::Update: {
        Stmt s = Prepare(t.sql);
        s.BindAll(t.params);
        while (s.Step()) {
        }
        // sqlite3_changes counts the rows changed by this INSERT or UPDATE alone.
        return sqlite3_changes(db_);
    }
    }
    return 0;
}

// The engine adds one column at a time; a savepoint makes the statement all or
// nothing, as it is on the Access engine.
void SqlCipherDatabase::AddColumns(const Translation& t) {
    ChangeSchemaAtomically("add_columns", [&] {
        for (const auto& c : t.newColumns)
            Exec("ALTER TABLE " + QuoteName(t.table) + " ADD COLUMN " + ColumnDefinition(c));
    });
}

// Runs a schema change inside a savepoint: an error rolls back every step of
// it, and the cached schema is read anew either way.
void SqlCipherDatabase::ChangeSchemaAtomically(const char* name, const std::function<void()>& change) {
    const std::string n = name;
    // With no transaction open, SAVEPOINT begins one, and the RELEASE below commits it.
    Exec("SAVEPOINT " + n);
    // Undoes the change; when that fails too, the caller learns it beside the
    // error that ended the change.
    auto undo = [&](std::vector<ProviderError> errors) {
        const std::string sql = "ROLLBACK TO " + n + "; RELEASE " + n;
        // sqlite3_exec is needed because the text holds two statements, and Exec would run only
        // the first.
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        // The cache is emptied even when the rollback succeeds, because the schema is back to its
        // state before the change.
        SchemaChanged();
        if (rc == SQLITE_OK)
            return;
        errors.push_back(
            {"Не удалось отменить начатое изменение таблицы: " + std::string(sqlite3_errmsg(db_)) + ".",
             codes::kGeneric,
             {}});
        throw EngineError(std::move(errors));
    };
    try {
        change();
    } catch (const EngineError& e) {
        // An EngineError's own errors are handed on, so that a failed rollback adds its message to
        // them. When the rollback succeeds, the original exception is rethrown.
        undo(e.Errors());
        throw;
    } catch (...) {
        undo({});
        throw;
    }
    Exec("RELEASE " + n);
    SchemaChanged();
}

// The engine cannot change a column's type in place: the table is built anew
// under a temporary name with the new definition, every row copied, the old
// table dropped and the new one renamed, inside one savepoint. The counter
// goes on from where it was, and the table's indexes are made again. A value
// that the new type cannot hold (a text longer than the new size, a text that
// is no number) fails the whole statement and leaves the table as it was.
void SqlCipherDatabase::AlterColumn(const Translation& t) {
    const TableInfo* found = FindTable(t.table);
    if (!found)
        throw MakeEngineError(messages::TableNotFound(t.table), codes::kNoSuchTable);
    // A copy is taken because SchemaChanged clears tables_ inside ChangeSchemaAtomically, which
    // would leave found pointing at freed data.
    const TableInfo old = *found;
    // Only the first new column is used.
    const ColumnInfo& changed = t.newColumns.front();

    // Underscores are added until the name is free, for example "T_alter", then "T_alter_".
    std::string temp = old.name + "_alter";
    while (FindTable(temp))
        temp += "_";

    std::string defs, names, selects;
    bool autoIncrement = false;
    for (const auto& c : old.columns) {
        // The changed column is matched by name with letter case ignored, and takes its new
        // definition; every other column keeps its own.
        const bool isChanged = EqualsIgnoreCase(c.name, changed.name);
        const ColumnInfo& def = isChanged ? changed : c;
        autoIncrement = autoIncrement || c.type == FieldType::AutoInc;
        const std::string q = QuoteName(c.name);
        defs += (defs.empty() ? "" : ", ") + ColumnDefinition(def);
        names += (names.empty() ? "" : ", ") + q;
        std::string expr = q;
        if (isChanged && def.type == FieldType::Boolean && c.type != FieldType::Boolean)
            expr = "CASE WHEN " + q + " IS NULL OR " + q + " = 0 THEN 0 ELSE -1 END";
        selects += (selects.empty() ? "" : ", ") + expr;
    }

    // The index texts are read before DROP TABLE removes them. Automatic indexes have a Null text
    // and are skipped, because the column definitions make them again.
    std::vector<std::string> indexes;
    {
        Stmt s = Prepare(
            "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL");
        s.Bind(1, Value(old.name));
        while (s.Step())
            indexes.push_back(s.Column(0).ToText());
    }
    // The counter is saved because dropping the table removes its sqlite_sequence row.
    Value sequence;
    if (autoIncrement) {
        Stmt s = Prepare("SELECT seq FROM sqlite_sequence WHERE name = ?");
        s.Bind(1, Value(old.name));
        if (s.Step())
            sequence = s.Column(0);
    }

    // The cached statements name the old table, and are finalized before it is dropped.
    rowStatements_.clear();
    statements_.clear();
    ChangeSchemaAtomically("alter_column", [&] {
        Exec("CREATE TABLE " + QuoteName(temp) + " (" + defs + ")");
        Exec("INSERT INTO " + QuoteName(temp) + " (" + names + ") SELECT " + selects + " FROM " +
             QuoteName(old.name));
        Exec("DROP TABLE " + QuoteName(old.name));
        Exec("ALTER TABLE " + QuoteName(temp) + " RENAME TO " + QuoteName(old.name));
        if (!sequence.IsNull()) {
            // max keeps the larger value. For example, if the old counter is 10 but the rows
            // copied end at 7, it stays 10, so the next row gets 11. The INSERT runs only when the
            // update found no row.
            Stmt up = Prepare("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?");
            up.Bind(1, sequence);
            up.Bind(2, Value(old.name));
            up.Step();
            if (sqlite3_changes(db_) == 0) {
                Stmt ins = Prepare("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
                ins.Bind(1, Value(old.name));
                ins.Bind(2, sequence);
                ins.Step();
            }
        }
        for (const auto& sql : indexes)
            Exec(sql);
    });
}

ResultSet SqlCipherDatabase::ReadTable(const TableInfo& table) {
    CommitOthers();
    ResultSet rs;
    // rowid comes first in the list, so that column i of the table is read from result column i +
    // 1.
    std::string list = "rowid";
    for (const auto& c : table.columns) {
        list += ", " + QuoteName(c.name);
        rs.columns.push_back({c.name, c.type, c.size});
    }
    Stmt s = Prepare("SELECT " + list + " FROM " + QuoteName(table.name));
    while (s.Step()) {
        rs.rowids.push_back(s.Int(0));
        std::vector<Value> row;
        row.reserve(table.columns.size());
        for (size_t i = 0; i < table.columns.size(); ++i)
            row.push_back(FromStorage(s.Column(static_cast<int>(i + 1)), table.columns[i].type));
        rs.rows.push_back(std::move(row));
    }
    return rs;
}

SqlCipherDatabase::Stmt& SqlCipherDatabase::RowStatement(char kind, const TableInfo& table,
                                                         const std::vector<int>& columns) {
    // The key is the kind, the table name, a NUL and each column index with a comma. For example,
    // 'U', "T" and {0, 2} give "UT\0" followed by "0,2,". The NUL keeps "T1" with column 0 apart
    // from "T" with column 10.
    rowKey_.assign(1, kind);
    rowKey_ += table.name;
    rowKey_ += '\0';
    for (int c : columns) {
        rowKey_ += std::to_string(c);
        rowKey_ += ',';
    }
    if (auto it = rowStatements_.find(rowKey_); it != rowStatements_.end())
        return *it->second;
    std::string sql;
    if (kind == 'I') {
        sql = "INSERT INTO " + QuoteName(table.name);
        if (columns.empty()) {
            // An insert naming no columns lets every column take its default.
            sql += " DEFAULT VALUES";
        } else {
            std::string names, marks;
            for (int c : columns) {
                names += (names.empty() ? "" : ", ") + QuoteName(table.columns[static_cast<size_t>(c)].name);
                marks += marks.empty() ? "?" : ", ?";
            }
            sql += " (" + names + ") VALUES (" + marks + ")";
        }
    } else {
        std::string sets;
        for (int c : columns)
            sets +=
                (sets.empty() ? "" : ", ") + QuoteName(table.columns[static_cast<size_t>(c)].name) + " = ?";
        // Parameters are bound in order: the listed columns first, and then the rowid last.
        sql = "UPDATE " + QuoteName(table.name) + " SET " + sets + " WHERE rowid = ?";
    }
    // The statement itself is owned by statements_, and rowStatements_ keeps only a pointer to it
    // under the row key.
    Stmt* s = &Cached(sql);
    rowStatements_.emplace(rowKey_, s);
    return *s;
}

int64_t SqlCipherDatabase::InsertRow(const TableInfo& table, const std::vector<int>& columns,
                                     std::vector<Value>& row) {
    BeginBatch();
    Stmt& s = RowStatement('I', table, columns);
    try {
        for (size_t i = 0; i < columns.size(); ++i)
            s.Bind(static_cast<int>(i + 1), row[static_cast<size_t>(columns[i])]);
        s.Step();
    } catch (...) {
        // The reset readies the cached statement for its next use. The commit keeps the rows
        // posted before this one, as the next comment says.
        s.Reset();
        // Rows posted before the error stay in the file.
        Commit();
        throw;
    }
    s.Reset();
    // The rowid is read after the step and before anything else can insert on this connection.
    const int64_t rowid = sqlite3_last_insert_rowid(db_);
    // The counter is the table's INTEGER PRIMARY KEY, so its row.
    for (size_t i = 0; i < table.columns.size(); ++i)
        if (table.columns[i].type == FieldType::AutoInc)
            row[i] = Value(rowid);
    return rowid;
}

void SqlCipherDatabase::UpdateRow(const TableInfo& table, int64_t rowid, const std::vector<int>& columns,
                                  const std::vector<Value>& row) {
    // Nothing to change means no batch is begun and no statement is run.
    if (columns.empty())
        return;
    BeginBatch();
    Stmt& s = RowStatement('U', table, columns);
    try {
        for (size_t i = 0; i < columns.size(); ++i)
            s.Bind(static_cast<int>(i + 1), row[static_cast<size_t>(columns[i])]);
        s.Bind(static_cast<int>(columns.size() + 1), Value(rowid));
        s.Step();
    } catch (...) {
        s.Reset();
        Commit();
        throw;
    }
    s.Reset();
}

std::vector<Value> SqlCipherDatabase::ReadRow(const TableInfo& table, int64_t rowid) {
    std::string list;
    for (const auto& c : table.columns)
        list += (list.empty() ? "" : ", ") + QuoteName(c.name);
    // Prepared statements are cached by their SQL text, so rereading the same table reuses one
    // statement.
    Stmt& s = Cached("SELECT " + list + " FROM " + QuoteName(table.name) + " WHERE rowid = ?");
    s.Bind(1, Value(rowid));
    std::vector<Value> row;
    // An empty vector means no row has that rowid.
    if (s.Step())
        for (size_t i = 0; i < table.columns.size(); ++i)
            row.push_back(FromStorage(s.Column(static_cast<int>(i)), table.columns[i].type));
    // The reset releases the read, so the cached statement keeps no read open between calls.
    s.Reset();
    return row;
}

// The engine this build uses.
std::unique_ptr<Database> Database::Open(const std::string& path, const std::string& password,
                                         int busyTimeoutMs) {
    return SqlCipherDatabase::Open(path, password, busyTimeoutMs);
}

void Database::Create(const std::string& path, const std::string& password) {
    SqlCipherDatabase::Create(path, password);
}

} // namespace platform::db
