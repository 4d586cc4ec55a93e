/*
 * Parses connection text, opens the engine database on demand, and serves datasets that copy a
 * table's or a query's rows into memory and move a cursor over them. The connection keeps unowned
 * pointers to its attached datasets: it closes them before it closes itself, and each dataset
 * calls Idle when it closes or fails so the engine is released once no dataset stays active,
 * unless keepConnection_ is set. Engine calls run inside Guarded, which records the engine's error
 * list. Locate uses per-field-list hash indexes that Post keeps in step with changed rows. A table
 * edits through a buffer that Insert or Edit fills, Assign converts into, and Post writes through
 * the engine.
 */
#include "platform/db/ado.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/db/access_sql.h"
#include "platform/text.h"

namespace platform::db {

namespace {

// Strips spaces, tabs, CR and LF from both ends only; inner blanks stay.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Property names compare letter case ignored and with runs of blanks as one.
std::string PropertyKey(std::string_view key) {
    std::string out;
    bool blank = false;
    for (char c : Trim(key)) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        // The pending blank is written only before the next non-blank character, so a trailing run
        // adds nothing.
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

EngineError MalformedText() {
    return MakeEngineError("Формат строки инициализации не соответствует спецификации OLE DB.");
}

// The folded form of the letters D0 80..D0 BF (U+0400..U+043F), both bytes:
// Ѐ..Џ become ѐ..џ (D1 90..), А..П а..п (D0 B0..), Р..Я р..я (D1 80..).
constexpr auto kFoldD0 = [] {
    struct {
        uint8_t lead[64], trail[64];
    } t{};
    // For index i the character is U+0400+i, the trail byte 0x80+i. For example D0 90 (U+0410) has
    // i = 0x10 and folds to U+0430, which encodes as lead 0xC0|0x10 = D0 and trail 0x80|0x30 = B0.
    // U+0420 folds to U+0440, giving D1 80. Lowercase letters already in the block map to
    // themselves.
    for (int i = 0; i < 64; ++i) {
        const int cp = 0x400 + i;
        const int folded = cp < 0x410 ? cp + 0x50 : cp < 0x430 ? cp + 0x20 : cp;
        t.lead[i] = static_cast<uint8_t>(0xC0 | (folded >> 6));
        t.trail[i] = static_cast<uint8_t>(0x80 | (folded & 0x3F));
    }
    return t;
}();

// Appends the text with letter case folded (simple folding, as the collation
// compares). Lookups fold every key text, so the common scripts take short
// ways: plain ASCII eight bytes at a time, Russian letters by table.
void AppendFolded(std::string& out, std::string_view s) {
    const size_t at = out.size();
    // A character folds to at most three bytes for each of its bytes (an
    // invalid byte becomes U+FFFD).
    out.resize(at + 3 * s.size());
    // Writes go straight into the pre-sized tail of out; n counts the bytes written, and the final
    // resize cuts the string down to them.
    auto* q = reinterpret_cast<uint8_t*>(out.data() + at);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = static_cast<int32_t>(s.size());
    int32_t i = 0, n = 0;
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (i < len) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            uint64_t w;
            // The eight-byte path is taken only when eight bytes remain and none has its high bit
            // set, so no multi-byte character is split by it.
            if (i + 8 <= len && (std::memcpy(&w, p + i, 8), !(w & kHigh))) {
                // Per byte, without carries between bytes: the high bit of
                // "byte + (0x80 - 'A')" tells byte >= 'A', that of
                // "byte + (0x80 - 'Z' - 1)" byte > 'Z'; capitals get 0x20.
                const uint64_t fromA = w + kOnes * (0x80 - 'A');
                const uint64_t pastZ = w + kOnes * (0x80 - 'Z' - 1);
                // For example 'Q' (0x51): 0x51+0x3F = 0x90 has the high bit, 0x51+0x25 = 0x76 has
                // not, so 0x80 >> 2 = 0x20 is ORed in and gives 'q' (0x71). Non-letters such as
                // '[' (0x5B) set both high bits and stay unchanged.
                w |= (fromA & ~pastZ & kHigh) >> 2;
                std::memcpy(q + n, &w, 8);
                i += 8;
                n += 8;
            } else {
                q[n++] = (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 0x20) : b;
                ++i;
            }
            continue;
        }
        // Only a lead byte with a following continuation byte reaches the table paths; a lone or
        // truncated lead byte falls through to FoldCase.
        if (i + 1 < len && (p[i + 1] & 0xC0) == 0x80) {
            const uint8_t t = p[i + 1];
            if (b == 0xD0) {
                q[n] = kFoldD0.lead[t & 0x3F];
                q[n + 1] = kFoldD0.trail[t & 0x3F];
                i += 2;
                n += 2;
                continue;
            }
            // D1 80..D1 9F are U+0440..U+045F, already lowercase, so the two bytes are copied as
            // they stand; higher trail bytes take the general path.
            if (b == 0xD1 && t < 0xA0) { // р..я, ѐ..џ
                q[n] = b;
                q[n + 1] = t;
                i += 2;
                n += 2;
                continue;
            }
        }
        // Any other character: the platform's own folding of it.
        const int32_t start = i++;
        while (i < len && i - start < 4 && (p[i] & 0xC0) == 0x80)
            ++i;
        const std::string folded =
            FoldCase(std::string_view(s.data() + start, static_cast<size_t>(i - start)));
        std::memcpy(q + n, folded.data(), folded.size());
        n += static_cast<int32_t>(folded.size());
    }
    out.resize(at + static_cast<size_t>(n));
}

// Appends a one-byte tag and then the value's bytes in memory order; the result is used only for
// equality and hashing, never read back as a number.
template <typename T> void AppendRaw(std::string& out, char tag, T v) {
    out += tag;
    char buf[sizeof v];
    std::memcpy(buf, &v, sizeof v);
    out.append(buf, sizeof v);
}

void AppendNumber(std::string& out, double d) {
    // Whole values within int64 range get the same bytes as an integer key, so 3.0 in a Float
    // field matches integer 3; 2.5 or NaN keep the 'F' form with the double's bytes, and -0.0
    // becomes integer 0.
    if (std::nearbyint(d) == d && std::fabs(d) < 9.2e18)
        AppendRaw(out, 'I', static_cast<int64_t>(d));
    else
        AppendRaw(out, 'F', d);
}

// The key form of a value compared as a field of type `t` compares. False
// when the value can equal nothing in such a field.
bool AppendKeyPart(std::string& out, const Value& v, FieldType t) {
    using K = Value::Kind;
    // Null has its own key part, so a Null search value finds a row whose field is Null.
    if (v.IsNull()) {
        out += 'N';
        return true;
    }
    switch (t) {
    case FieldType::AutoInc:
    case FieldType::Integer:
    case FieldType::Float:
        switch (v.kind()) {
        case K::Integer:
            AppendRaw(out, 'I', v.Int());
            return true;
        case K::Float:
            AppendNumber(out, v.Float());
            return true;
        case K::Boolean:
            // A Boolean in a numeric field keys as -1 or 0, so True matches a row holding -1.
            AppendRaw(out, 'I', int64_t{v.Bool() ? -1 : 0});
            return true;
        case K::Text:
            // Text is tried as an integer first, then as a number; text that is neither cannot
            // equal a number, so false is returned and the row or search is left out.
            if (auto n = ParseInteger(v.Text())) {
                AppendRaw(out, 'I', *n);
                return true;
            }
            if (auto d = ParseNumber(v.Text())) {
                AppendNumber(out, *d);
                return true;
            }
            return false;
        default:
            return false;
        }
    // Every numeric value other than zero counts as true; a date-time value cannot be made a
    // Boolean and returns false.
    case FieldType::Boolean: {
        std::optional<bool> b;
        if (v.kind() == K::Boolean)
            b = v.Bool();
        else if (v.kind() == K::Integer)
            b = v.Int() != 0;
        else if (v.kind() == K::Float)
            b = v.Float() != 0;
        else if (v.kind() == K::Text)
            b = ParseBoolean(v.Text());
        if (!b)
            return false;
        out += *b ? "B1" : "B0";
        return true;
    }
    // Only date-time values and text that DateTime::Parse accepts give a key; keys compare by the
    // ISO form, so two texts naming the same moment match.
    case FieldType::DateTime: {
        std::optional<DateTime> d;
        if (v.kind() == K::DateTime)
            d = v.Date();
        else if (v.kind() == K::Text)
            d = DateTime::Parse(v.Text());
        if (!d)
            return false;
        out += 'D';
        out += d->Iso();
        return true;
    }
    case FieldType::WideString:
    case FieldType::Unknown:
        break;
    }
    // Texts: the folded text, its length first so that keys of several
    // fields cannot run into each other.
    const size_t at = out.size();
    // A zero length is written first as a placeholder and patched below once the folded length is
    // known. The tag differs by field type, so the same text in a WideString and in an Unknown
    // field never gives equal parts.
    AppendRaw(out, t == FieldType::WideString ? 'T' : 'U', uint32_t{0});
    if (v.kind() == K::Text)
        AppendFolded(out, v.Text());
    else
        AppendFolded(out, v.ToText());
    // The length counts only the folded bytes: the tag byte and the four length bytes themselves
    // are subtracted.
    const auto n = static_cast<uint32_t>(out.size() - at - 1 - sizeof(uint32_t));
    std::memcpy(&out[at + 1], &n, sizeof n);
    return true;
}

// Set by tests only, to make unequal keys collide.
uint64_t (*keyHashFilter)(uint64_t) = nullptr;

// The 64-bit hash of a key: its words mixed in by multiplication, then the
// MurmurHash3 finaliser, so that both halves (home slot and tag) depend on
// every byte.
uint64_t KeyHash(std::string_view key) {
    constexpr uint64_t kMul = 0xFF51AFD7ED558CCDull;
    const char* p = key.data();
    size_t n = key.size();
    // The length is mixed in first, so keys that differ only by trailing zero bytes still hash
    // apart.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    // The last one to seven bytes are read into a zeroed word, so the bytes beyond the key count
    // as zero.
    if (n) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    h ^= h >> 33;
    h *= kMul;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return keyHashFilter ? keyHashFilter(h) : h;
}

// The distinct keys of an index: the first row that has the key, the key's
// length and the key. Entries start after a blank word, so that no key is at 0.
constexpr size_t kKeysStart = sizeof(uint32_t);

// Appends the record [head row][key length][key bytes] and returns its offset, which a slot stores
// as its key. Offsets are 32-bit, so a buffer that would pass UINT32_MAX raises a DatasetError
// instead of storing an offset that wraps.
uint32_t KeepKey(std::string& keys, std::string_view key, uint32_t head) {
    // The first call writes the blank word, making every returned offset at least 4 so that a slot
    // key of 0 can mean an empty slot.
    if (keys.empty())
        keys.assign(kKeysStart, '\0');
    if (keys.size() + 2 * sizeof(uint32_t) + key.size() > UINT32_MAX)
        throw DatasetError("Ключи поиска набора данных превысили допустимый объем.");
    const auto at = static_cast<uint32_t>(keys.size());
    const uint32_t words[2] = {head, static_cast<uint32_t>(key.size())};
    char buf[sizeof words];
    std::memcpy(buf, words, sizeof words);
    keys.append(buf, sizeof buf);
    keys.append(key);
    return at;
}

// Reads the length word after the head word at offset at and returns a view into keys; the view is
// valid only until keys next grows or is replaced.
std::string_view KeptKey(const std::string& keys, uint32_t at) {
    uint32_t n;
    std::memcpy(&n, keys.data() + at + sizeof(uint32_t), sizeof n);
    return std::string_view(keys.data() + at + 2 * sizeof(uint32_t), n);
}

uint32_t KeyHead(const std::string& keys, uint32_t at) {
    uint32_t head;
    std::memcpy(&head, keys.data() + at, sizeof head);
    return head;
}

void SetKeyHead(std::string& keys, uint32_t at, uint32_t head) {
    std::memcpy(keys.data() + at, &head, sizeof head);
}

// Marks the end of a row chain in next; no row number reaches it because offsets and row numbers
// are 32-bit.
constexpr uint32_t kNoRow = UINT32_MAX;

// Slots for a number of keys, at most four fifths taken: past that, linear
// probes grow long; below it, the table outgrows the caches sooner.
bool Crowded(size_t keys, size_t slots) {
    // For example 13 keys in 16 slots: 65 > 64, so crowded; 12 keys: 60 > 64 is false.
    return keys * 5 > slots * 4;
}

// Always a power of two from 16, as the probe loops mask with size - 1. For 100 keys: 16, 32 and
// 64 are crowded (500 > 256), 128 is not (500 > 512 is false), so 128.
size_t SlotsFor(size_t keys) {
    size_t n = 16;
    while (Crowded(keys, n))
        n *= 2;
    return n;
}

} // namespace

// ---- connection text -------------------------------------------------------------

ConnectionText ParseConnectionText(std::string_view text) {
    ConnectionText ct;
    bool provider = false, source = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
        // A semicolon before any '=' ends an empty segment: ";;" or blanks between semicolons
        // pass, but text without '=' before a semicolon is malformed.
        if (semi != std::string_view::npos && (eq == std::string_view::npos || semi < eq)) {
            if (!Trim(text.substr(i, semi - i)).empty())
                throw MalformedText();
            i = semi + 1;
            continue;
        }
        if (eq == std::string_view::npos) {
            if (!Trim(text.substr(i)).empty())
                throw MalformedText();
            break;
        }
        // The key may not be empty, so "=x" is refused.
        const std::string key = PropertyKey(text.substr(i, eq - i));
        if (key.empty())
            throw MalformedText();
        size_t j = eq + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
            ++j;
        std::string value;
        // A quoted value keeps everything up to the matching quote, semicolons and '=' included; a
        // doubled quote stands for one, so 'it''s' gives it's.
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            const char q = text[j++];
            for (;;) {
                if (j >= text.size())
                    throw MalformedText();
                if (text[j] == q) {
                    if (j + 1 < text.size() && text[j + 1] == q) {
                        value += q;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j++];
            }
            // After the closing quote only blanks may come before the next semicolon or the end.
            size_t end = text.find(';', j);
            if (!Trim(text.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j))
                     .empty())
                throw MalformedText();
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            size_t end = text.find(';', j);
            // An unquoted value runs to the next semicolon and is trimmed, so it may hold '=' but
            // never ';'.
            value = std::string(
                Trim(text.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end == std::string_view::npos ? text.size() : end + 1;
        }

        // A key given twice keeps its last value.
        if (key == "provider") {
            ct.provider = value;
            provider = true;
        } else if (key == "data source") {
            ct.dataSource = value;
            source = true;
        } else if (key == "persist security info") {
            // The flag is compared case-insensitively after blank folding, and only true or false
            // are accepted.
            const std::string v = PropertyKey(value);
            if (v != "true" && v != "false")
                throw MalformedText();
            ct.persistSecurityInfo = v == "true";
        } else if (key == "jet oledb:database password") {
            ct.password = value;
        } else if (key == "user id") {
            // The engine has no users; the Access engine's default user is accepted.
        } else {
            // Any key outside the handled set is refused with the engine's error.
            throw MakeEngineError("Не удается найти устанавливаемый ISAM.");
        }
    }
    // Both checks run after the whole text is read: the provider must be present and equal
    // kAceProvider ignoring case, and the data source must be present and not empty.
    if (!provider || !EqualsIgnoreCase(ct.provider, kAceProvider))
        throw MakeEngineError("Не удается найти поставщик. Возможно, он установлен неправильно.");
    if (!source || ct.dataSource.empty())
        throw MakeEngineError(messages::FileNotFound(ct.dataSource));
    return ct;
}

std::string BuildConnectionText(std::string_view path, std::string_view password) {
    // Writes the fixed provider, the path and the password in the key=value form that
    // ParseConnectionText reads, with Persist Security Info set to False.
    return "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + std::string(path) +
           ";Persist Security Info=False;" + "Jet OLEDB:Database Password=" + std::string(password) + ";";
}

// ---- connection --------------------------------------------------------------------

AdoConnection::~AdoConnection() {
    // Each dataset is closed with errors swallowed, since a destructor must not throw, and then
    // told through Detached before the list is cleared.
    for (AdoDataSet* ds : dataSets_) {
        try {
            ds->Close();
        } catch (const std::exception&) {
        }
        ds->Detached();
    }
    dataSets_.clear();
    try {
        Close();
    } catch (const std::exception&) {
    }
}

template <typename F> auto AdoConnection::Guarded(F&& f) -> decltype(f()) {
    // errors_ is cleared on every call, so after a call it holds only that call's engine errors.
    // Other exceptions pass through and leave it empty.
    errors_.clear();
    try {
        return f();
    } catch (const EngineError& e) {
        errors_ = e.Errors();
        throw;
    }
}

void AdoConnection::SetConnectionString(std::string text) {
    Guarded([&] {
        // The same text is accepted even while connected; only a different text is refused then.
        if (text == connectionString_)
            return;
        if (Connected())
            throw MakeEngineError("Операция не допускается, если объект открыт.");
        connectionString_ = std::move(text);
    });
}

void AdoConnection::SetConnected(bool on) {
    on ? Open() : Close();
}

void AdoConnection::Open() {
    if (engine_)
        return;
    Guarded([&] {
        ConnectionText ct = ParseConnectionText(connectionString_);
        std::string password = std::move(ct.password);
        // The login handler runs only when loginPrompt_ is set and a handler exists. It may change
        // the password, and returning false cancels the open before the engine is touched.
        if (loginPrompt_ && OnLogin && !OnLogin(password))
            throw DatasetError("Вход в базу данных отменен.");
        engine_ = Database::Open(ct.dataSource, password, busyTimeoutMs_);
    });
}

void AdoConnection::Close() {
    // closing_ guards against re-entry: each dataset's Close commits through Engine() and then
    // calls Idle, which returns early while closing_ is set, so no nested Close begins.
    if (closing_ || !engine_)
        return;
    closing_ = true;
    // engine_ is still set while the datasets close, so their commits reach the open engine.
    for (AdoDataSet* ds : dataSets_)
        ds->Close();
    closing_ = false;
    // engine_ is emptied before the final commit, so the connection counts as closed even when
    // Commit throws, and the local pointer still releases the engine.
    std::unique_ptr<Database> engine = std::move(engine_);
    Guarded([&] { engine->Commit(); });
}

void AdoConnection::Idle() {
    // Closes the engine only when nothing keeps it open: keepConnection_ is false and no attached
    // dataset is active.
    if (closing_ || keepConnection_ || !engine_)
        return;
    for (AdoDataSet* ds : dataSets_)
        if (ds->Active())
            return;
    Close();
}

Database& AdoConnection::Engine() {
    // Opens the connection if it is closed, so any caller of Engine() may bring the engine up;
    // callers pair it with Idle.
    Open();
    return *engine_;
}

std::vector<std::string> AdoConnection::GetTableNames() {
    std::vector<std::string> names;
    try {
        // Idle runs on both the failing and the succeeding path, so a connection opened only for
        // this call closes again unless kept.
        names = Guarded([&] { return Engine().TableNames(); });
    } catch (...) {
        Idle();
        throw;
    }
    Idle();
    return names;
}

void AdoConnection::Attach(AdoDataSet* ds) {
    dataSets_.push_back(ds);
}

void AdoConnection::Detach(AdoDataSet* ds) {
    // Removes every occurrence of the pointer; the datasets are not owned, so nothing is
    // destroyed.
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), ds), dataSets_.end());
}

// ---- fields ----------------------------------------------------------------------------

const std::string& Field::FieldName() const {
    // Field holds only its dataset and column number; the name and type are read from the
    // dataset's defs_ on each call.
    return ds_->defs_[index_].name;
}
FieldType Field::DataType() const {
    return ds_->defs_[index_].dataType;
}
Value Field::GetValue() const {
    // During Insert or Edit this is the edit buffer's value, otherwise the current row's.
    return ds_->Current(index_);
}
void Field::SetValue(const Value& v) {
    ds_->Assign(index_, v);
}

std::string Field::AsString() const {
    return ds_->Current(index_).ToText();
}

int64_t Field::AsInteger() const {
    const Value& v = ds_->Current(index_);
    switch (v.kind()) {
    // Null reads as 0, and a Boolean as -1 or 0.
    case Value::Kind::Null:
        return 0;
    case Value::Kind::Integer:
        return v.Int();
    case Value::Kind::Boolean:
        return v.Bool() ? -1 : 0;
    case Value::Kind::Float:
        // The float is rounded to the nearest integer by the current rounding mode (ties to even
        // by default: 2.5 gives 2).
        return static_cast<int64_t>(std::nearbyint(v.Float()));
    case Value::Kind::Text:
        // Text must parse as an integer: "12" gives 12, while "2.5" and date-times fall through to
        // the error that names the value and the field.
        if (auto n = ParseInteger(v.Text()))
            return *n;
        break;
    case Value::Kind::DateTime:
        break;
    }
    throw DatasetError("'" + v.ToText() + "' не является допустимым целым числом (поле " + FieldName() + ")");
}

bool Field::AsBoolean() const {
    const Value& v = ds_->Current(index_);
    switch (v.kind()) {
    // Null reads as false and any non-zero number as true; text must be one that ParseBoolean
    // accepts.
    case Value::Kind::Null:
        return false;
    case Value::Kind::Boolean:
        return v.Bool();
    case Value::Kind::Integer:
        return v.Int() != 0;
    case Value::Kind::Float:
        return v.Float() != 0;
    case Value::Kind::Text:
        if (auto b = ParseBoolean(v.Text()))
            return *b;
        break;
    case Value::Kind::DateTime:
        break;
    }
    throw DatasetError("'" + v.ToText() + "' не является допустимым логическим значением (поле " +
                       FieldName() + ")");
}

// ---- datasets ----------------------------------------------------------------------------

AdoDataSet::AdoDataSet(AdoConnection* connection) : connection_(connection) {
    // A dataset without a connection is never attached and cannot Open.
    if (connection_)
        connection_->Attach(this);
}

AdoDataSet::~AdoDataSet() {
    if (connection_) {
        state_ = DataSetState::Inactive; // the rows go with the object; no idle closing from a destructor
        connection_->Detach(this);
    }
}

void AdoDataSet::RequireActive() const {
    // Every cursor and field access checks this first, so a closed dataset raises DatasetError
    // instead of touching cleared vectors.
    if (!Active())
        throw DatasetError("Операция не может быть выполнена с закрытым набором данных.");
}

void AdoDataSet::RequireEditing() const {
    if (state_ != DataSetState::Insert && state_ != DataSetState::Edit)
        throw DatasetError("Набор данных не находится в режиме вставки или редактирования.");
}

void AdoDataSet::Open() {
    if (Active())
        return;
    if (!connection_)
        throw DatasetError("Отсутствует соединение с базой данных.");
    ResultSet rs;
    try {
        // Load is the subclass's row source. It runs inside Guarded so engine errors land in the
        // connection's error list, and on failure Idle releases a connection opened only for this
        // attempt.
        rs = connection_->Guarded([&] { return Load(connection_->Engine()); });
    } catch (...) {
        connection_->Idle();
        throw;
    }
    // The old metadata and every index are dropped before the new columns are read, since indexes
    // hold row numbers and column positions of the previous rows.
    defs_.clear();
    fields_.clear();
    byName_.clear();
    byFoldedName_.clear();
    indexes_.clear();
    lastIndex_ = nullptr;
    for (size_t i = 0; i < rs.columns.size(); ++i) {
        defs_.push_back({rs.columns[i].name, rs.columns[i].type, rs.columns[i].size});
        fields_.emplace_back(this, i);
        // byName_ serves exact lookups, byFoldedName_ those that ignore letter case.
        byName_.emplace(rs.columns[i].name, i);
        byFoldedName_.emplace(FoldCase(rs.columns[i].name), i);
    }
    rows_ = std::move(rs.rows);
    rowids_ = std::move(rs.rowids);
    cur_ = 0;
    // An empty result starts at end of file with cur_ at 0.
    eof_ = rows_.empty();
    state_ = DataSetState::Browse;
}

void AdoDataSet::Close() {
    if (!Active())
        return;
    // The state goes Inactive first, so Active() is false while the connection's Idle below checks
    // its datasets.
    state_ = DataSetState::Inactive;
    rows_.clear();
    rowids_.clear();
    buffer_.clear();
    assigned_.clear();
    indexes_.clear();
    lastIndex_ = nullptr;
    fields_.clear();
    byName_.clear();
    byFoldedName_.clear();
    cur_ = 0;
    eof_ = true;
    if (connection_) {
        // The commit goes through Guarded only while connected; after Idle the engine may be
        // released.
        if (connection_->Connected())
            connection_->Guarded([&] { connection_->Engine().Commit(); });
        connection_->Idle();
    }
}

void AdoDataSet::First() {
    RequireActive();
    // CheckBrowseMode comes before the cursor moves, so a subclass can finish a pending edit while
    // cur_ still names its row.
    CheckBrowseMode();
    cur_ = 0;
    eof_ = rows_.empty();
}

void AdoDataSet::Next() {
    RequireActive();
    CheckBrowseMode();
    // At the last row only eof_ is set and cur_ stays: with 3 rows and cur_ 2, Next leaves cur_ at
    // 2 with eof_ true.
    if (cur_ + 1 < rows_.size())
        ++cur_;
    else
        eof_ = true;
}

int AdoDataSet::RecordCount() const {
    RequireActive();
    return static_cast<int>(rows_.size());
}

int AdoDataSet::RecNo() const {
    RequireActive();
    // One-based position of the current row; 0 when there are no rows.
    return rows_.empty() ? 0 : static_cast<int>(cur_ + 1);
}

const std::vector<FieldDef>& AdoDataSet::FieldDefs() const {
    RequireActive();
    return defs_;
}

Field& AdoDataSet::Fields(size_t i) {
    RequireActive();
    if (i >= fields_.size())
        throw DatasetError("Индекс поля " + std::to_string(i) + " вне допустимого диапазона.");
    return fields_[i];
}

Field* AdoDataSet::FindField(std::string_view name) {
    // The exact name is tried first; otherwise the trimmed name with letter case folded, so " id "
    // finds the column named ID. No active check is made here.
    if (auto it = byName_.find(std::string(name)); it != byName_.end())
        return &fields_[it->second];
    if (auto it = byFoldedName_.find(FoldCase(Trim(name))); it != byFoldedName_.end())
        return &fields_[it->second];
    return nullptr;
}

Field& AdoDataSet::FieldByName(std::string_view name) {
    RequireActive();
    if (Field* f = FindField(name))
        return *f;
    throw DatasetError("Поле \"" + std::string(name) + "\" не найдено.");
}

const Value& AdoDataSet::Current(size_t field) const {
    // An empty dataset in browse mode yields one shared Null, so reads never index an empty rows_.
    static const Value null;
    // While editing, the buffer is read, so fields show the pending values before Post.
    if (state_ == DataSetState::Insert || state_ == DataSetState::Edit)
        return buffer_[field];
    if (rows_.empty())
        return null;
    return rows_[cur_][field];
}

void AdoDataSet::Assign(size_t field, const Value& v) {
    RequireEditing();
    const FieldDef& def = defs_[field];
    if (def.dataType == FieldType::AutoInc)
        throw DatasetError("Поле \"" + def.name + "\" не может быть изменено.");
    // The value is converted to the field's type before it is stored, and assigned_ marks the
    // column so Post sends only the columns set.
    buffer_[field] = ConvertForField(v, def.dataType, def.name);
    assigned_[field] = true;
}

void AdoDataSet::SetKeyHashFilterForTests(uint64_t (*filter)(uint64_t)) {
    keyHashFilter = filter;
}

AdoDataSet::KeyIndex& AdoDataSet::IndexFor(std::string_view keyFields) {
    // A one-entry cache keyed by the exact field-list text, so repeated Locate calls skip the map
    // lookup; "a;b" and "a; b" are cached as different lists.
    if (lastIndex_ && keyFields == lastKeyFields_)
        return *lastIndex_;
    auto it = indexes_.find(keyFields);
    if (it == indexes_.end()) {
        KeyIndex index;
        size_t start = 0;
        for (;;) {
            // The list is split on semicolons, each name trimmed and looked up like FindField; one
            // unknown name refuses the whole list.
            size_t semi = keyFields.find(';', start);
            std::string_view name = Trim(keyFields.substr(
                start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
            Field* f = FindField(name);
            if (!f)
                throw DatasetError("Поле \"" + std::string(name) + "\" не найдено.");
            index.fields.push_back(f->Index());
            if (semi == std::string_view::npos)
                break;
            start = semi + 1;
        }
        const FieldType t = defs_[index.fields[0]].dataType;
        // Only a single numeric field counts as numeric, which lets LocateValues build an integer
        // key without a string.
        index.numeric = index.fields.size() == 1 &&
                        (t == FieldType::AutoInc || t == FieldType::Integer || t == FieldType::Float);
        index.table.resize(SlotsFor(rows_.size()));
        index.tails.resize(index.table.size());
        // next holds one link per row; kNoRow ends a chain.
        index.next.assign(rows_.size(), kNoRow);
        // Rows are added in row order, so each key's chain starts ascending. Rows whose key cannot
        // be built, such as unparsable text in a numeric field, stay out of the index.
        for (size_t r = 0; r < rows_.size(); ++r)
            if (RowKey(index, rows_[r], key_))
                AddToIndex(index, r, key_, KeyHash(key_));
        it = indexes_.emplace(std::string(keyFields), std::move(index)).first;
    }
    lastKeyFields_.assign(keyFields);
    lastIndex_ = &it->second;
    return it->second;
}

bool AdoDataSet::RowKey(const KeyIndex& index, const std::vector<Value>& row, std::string& key) const {
    // Builds the concatenated key of the index's fields for one row; false as soon as one field's
    // value cannot be keyed, leaving key partial.
    key.clear();
    for (size_t f : index.fields)
        if (!AppendKeyPart(key, row[f], defs_[f].dataType))
            return false;
    return true;
}

bool AdoDataSet::Locate(std::string_view keyFields, const std::vector<Value>& keyValues, LocateOptions) {
    return LocateValues(keyFields, keyValues.data(), keyValues.size());
}

bool AdoDataSet::Locate(std::string_view keyField, const Value& keyValue, LocateOptions) {
    return LocateValues(keyField, &keyValue, 1);
}

bool AdoDataSet::LocateValues(std::string_view keyFields, const Value* values, size_t count) {
    RequireActive();
    CheckBrowseMode();
    KeyIndex& index = IndexFor(keyFields);
    // A count that differs from the index's field count is refused before any key is built.
    if (count != index.fields.size())
        throw DatasetError("Число значений ключа не совпадает с числом полей ключа.");
    char number[1 + sizeof(int64_t)];
    std::string_view key;
    // For an Integer search value in a single numeric field, the key is built in a stack buffer;
    // it is byte for byte what AppendKeyPart would write.
    if (index.numeric && values[0].kind() == Value::Kind::Integer) {
        // The bytes AppendKeyPart gives, without a string.
        const int64_t v = values[0].Int();
        number[0] = 'I';
        std::memcpy(number + 1, &v, sizeof v);
        key = std::string_view(number, sizeof number);
    } else {
        key_.clear();
        for (size_t i = 0; i < count; ++i)
            if (!AppendKeyPart(key_, values[i], defs_[index.fields[i]].dataType))
                return false;
        key = key_;
    }
    const uint64_t hash = KeyHash(key);
    // The high half of the hash is the tag compared before the full key; the low bits pick the
    // home slot.
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = index.table.size() - 1;
    // The probe ends at the first empty slot. The table is kept at most four fifths full, so an
    // empty slot always exists and the loop ends.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const KeyIndex::Slot slot = index.table[i];
        if (slot.key == 0)
            return false;
        if (slot.tag == tag && KeptKey(index.keys, slot.key) == key) {
            // A match moves the cursor to the key's head, the lowest-numbered row with that key.
            cur_ = KeyHead(index.keys, slot.key);
            eof_ = false;
            return true;
        }
    }
}

// Adds a row that is in no chain of the index to the chain of its key, in row order.
void AdoDataSet::AddToIndex(KeyIndex& index, size_t row, std::string_view key, uint64_t hash) {
    const auto r = static_cast<uint32_t>(row);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    // Precondition: next already has an entry for row and the row is in no chain. The tag is
    // compared before the full key text, which skips most string comparisons.
    for (size_t i = hash & (index.table.size() - 1);; i = (i + 1) & (index.table.size() - 1)) {
        KeyIndex::Slot& slot = index.table[i];
        if (slot.key == 0) {
            // A new key is checked against the fill limit before it takes a slot; Grow moves every
            // slot, so the insertion starts again in the larger table.
            if (Crowded(index.used + 1, index.table.size())) {
                Grow(index);
                AddToIndex(index, row, key, hash);
                return;
            }
            slot = {tag, KeepKey(index.keys, key, r)};
            // tails keeps the low half of the hash next to the slot, so Grow and EraseSlot can
            // find a key's home without rehashing its text; it also keeps the chain's last row.
            index.tails[i] = {static_cast<uint32_t>(hash), r};
            index.next[r] = kNoRow;
            ++index.used;
            return;
        }
        if (slot.tag != tag || KeptKey(index.keys, slot.key) != key)
            continue;
        KeyIndex::Tail& tail = index.tails[i];
        const uint32_t head = KeyHead(index.keys, slot.key);
        // Appending after the last row costs nothing extra, which is the usual case when rows are
        // added in order.
        if (r > tail.last) { // a new row, or one after all that have its key
            index.next[tail.last] = r;
            index.next[r] = kNoRow;
            tail.last = r;
        } else if (r < head) {
            index.next[r] = head;
            SetKeyHead(index.keys, slot.key, r);
        } else {
            // For a row inside the chain, the walk finds its predecessor. For example chain 2→5→9
            // with row 7: p stops at 5, giving 2→5→7→9.
            uint32_t p = head;
            while (index.next[p] < r)
                p = index.next[p];
            index.next[r] = index.next[p];
            index.next[p] = r;
        }
        return;
    }
}

// Takes the row out of the chain of its former key; the next row of the chain
// becomes the first, and a key that no row has any more leaves the index.
void AdoDataSet::RemoveFromIndex(KeyIndex& index, size_t row, std::string_view key, uint64_t hash) {
    const auto r = static_cast<uint32_t>(row);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & (index.table.size() - 1);; i = (i + 1) & (index.table.size() - 1)) {
        KeyIndex::Slot& slot = index.table[i];
        // An empty slot means the key is not in the index, so there is nothing to remove.
        if (slot.key == 0)
            return; // not indexed: nothing to take out
        if (slot.tag != tag || KeptKey(index.keys, slot.key) != key)
            continue;
        const uint32_t head = KeyHead(index.keys, slot.key);
        if (head == r) {
            // The only row of the key: the key leaves the table and its record in keys becomes
            // dead bytes counted in dropped.
            if (index.next[r] == kNoRow) {
                index.dropped += 2 * sizeof(uint32_t) + key.size();
                EraseSlot(index, i);
                // Compaction waits until over 4096 dead bytes and over half the buffer, so single
                // removals do not rewrite the buffer each time.
                if (index.dropped > 4096 && index.dropped * 2 > index.keys.size())
                    CompactKeys(index);
            } else {
                // The head moves to the next row; tails' last stays valid, since it was never this
                // head.
                SetKeyHead(index.keys, slot.key, index.next[r]);
            }
        } else {
            uint32_t p = head;
            // The walk stops at r's predecessor or at the chain's end; a row not on the chain
            // leaves the index unchanged.
            while (index.next[p] != r && index.next[p] != kNoRow)
                p = index.next[p];
            if (index.next[p] != r)
                return;
            index.next[p] = index.next[r];
            // Removing the last row makes its predecessor the last: from 2→5→9, removing 9 leaves
            // last 5.
            if (index.tails[i].last == r)
                index.tails[i].last = p;
        }
        index.next[r] = kNoRow;
        return;
    }
}

// Frees a slot, moving back the slots after it whose probe passes through it,
// so that no lookup stops early at the hole.
void AdoDataSet::EraseSlot(KeyIndex& index, size_t hole) {
    const size_t mask = index.table.size() - 1;
    for (size_t j = (hole + 1) & mask; index.table[j].key != 0; j = (j + 1) & mask) {
        const size_t home = index.tails[j].low & mask;
        // Moves slot j into the hole when the hole lies between j's home and j along the probe.
        // With mask 15 and hole 3: j 5 with home 2 gives 3 >= 2 and moves; j 5 with home 4 gives 1
        // >= 2 and stays.
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            index.table[hole] = index.table[j];
            index.tails[hole] = index.tails[j];
            hole = j;
        }
    }
    // The slot left empty at the end is the one cleared; used drops by one for the erased key.
    index.table[hole] = {};
    index.tails[hole] = {};
    --index.used;
}

void AdoDataSet::Grow(KeyIndex& index) {
    // Doubling keeps the size a power of two. Slots move by their stored low hash bits, while key
    // offsets, chains and used stay as they are.
    std::vector<KeyIndex::Slot> table(index.table.size() * 2);
    std::vector<KeyIndex::Tail> tails(table.size());
    const size_t mask = table.size() - 1;
    for (size_t k = 0; k < index.table.size(); ++k) {
        if (index.table[k].key == 0)
            continue;
        size_t i = index.tails[k].low & mask;
        while (table[i].key != 0)
            i = (i + 1) & mask;
        table[i] = index.table[k];
        tails[i] = index.tails[k];
    }
    index.table = std::move(table);
    index.tails = std::move(tails);
}

// Drops the keys that no row has any more.
void AdoDataSet::CompactKeys(KeyIndex& index) {
    std::string keys;
    // The new buffer is sized for exactly the live records plus its blank start word.
    keys.reserve(index.keys.size() - index.dropped);
    for (auto& slot : index.table)
        if (slot.key != 0)
            slot.key = KeepKey(keys, KeptKey(index.keys, slot.key), KeyHead(index.keys, slot.key));
    index.keys = std::move(keys);
    index.dropped = 0;
}

void AdoDataSet::RowAdded(size_t row) {
    for (auto& [name, index] : indexes_) {
        // next grows for every index first, since AddToIndex writes the new row's link.
        index.next.resize(rows_.size(), kNoRow);
        if (RowKey(index, rows_[row], key_))
            AddToIndex(index, row, key_, KeyHash(key_));
    }
}

void AdoDataSet::RowChanged(size_t row, const std::vector<Value>& before) {
    std::string oldKey, newKey;
    for (auto& [name, index] : indexes_) {
        const bool wasIndexed = RowKey(index, before, oldKey);
        const bool isIndexed = RowKey(index, rows_[row], newKey);
        // Removal and re-adding are needed because AddToIndex requires the row to be in no chain;
        // an unchanged key, or a row unkeyable before and after, is skipped.
        if (wasIndexed == isIndexed && (!wasIndexed || oldKey == newKey))
            continue; // the key did not change
        if (wasIndexed)
            RemoveFromIndex(index, row, oldKey, KeyHash(oldKey));
        if (isIndexed)
            AddToIndex(index, row, newKey, KeyHash(newKey));
    }
}

// ---- query ---------------------------------------------------------------------------------

void SqlText::Clear() {
    lines_.clear();
    // Every change calls changed_ if it is set; AdoQuery sets it to close the dataset, so new SQL
    // never runs against rows read with the old text.
    if (changed_)
        changed_();
}

void SqlText::Add(std::string line) {
    lines_.push_back(std::move(line));
    if (changed_)
        changed_();
}

void SqlText::SetText(std::string text) {
    lines_.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // The text splits on LF and one trailing CR per line is dropped. "a\r\nb\n" gives a and b,
        // the final newline adding no empty line; "a\n\nb" keeps the empty middle line.
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(std::move(line));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    if (changed_)
        changed_();
}

std::string SqlText::Text() const {
    std::string text;
    for (const auto& l : lines_)
        text += l + "\r\n";
    return text;
}

AdoQuery::AdoQuery(AdoConnection* connection) : AdoDataSet(connection) {
    SQL.changed_ = [this] { Close(); };
}

ResultSet AdoQuery::Load(Database& db) {
    return db.Query(SQL.Text());
}

int64_t AdoQuery::ExecSQL() {
    // The open rows are closed before executing, so no dataset keeps showing rows that the
    // statement may change.
    Close();
    if (!connection_)
        throw DatasetError("Отсутствует соединение с базой данных.");
    try {
        // The count returned by the engine is kept in rowsAffected_ and returned; Idle runs on
        // both paths, releasing a connection opened only for this call.
        rowsAffected_ = connection_->Guarded([&] { return connection_->Engine().Execute(SQL.Text()); });
    } catch (...) {
        connection_->Idle();
        throw;
    }
    connection_->Idle();
    return rowsAffected_;
}

// ---- table -----------------------------------------------------------------------------------

AdoTable::AdoTable(AdoConnection* connection) : AdoDataSet(connection) {}

void AdoTable::SetTableName(std::string name) {
    // The same name is accepted even while open; only a different name is refused then.
    if (name == tableName_)
        return;
    if (Active())
        throw DatasetError("Операция не может быть выполнена с открытым набором данных.");
    tableName_ = std::move(name);
}

ResultSet AdoTable::Load(Database& db) {
    // The schema is read afresh on each open, so a table created or altered since the last read is
    // found with its current columns.
    db.ForgetSchema();
    const TableInfo* info = db.FindTable(tableName_);
    if (!info)
        throw MakeEngineError(messages::TableNotFound(tableName_), codes::kNoSuchTable);
    // info_ is copied, since Post later uses it to write rows; its columns are taken to line up
    // one for one with defs_.
    info_ = *info;
    return db.ReadTable(info_);
}

void AdoTable::CheckBrowseMode() {
    // Any pending insert or edit is posted before the cursor moves or a new insert starts, so
    // leaving a row saves its changes.
    if (state_ == DataSetState::Insert || state_ == DataSetState::Edit)
        Post();
}

void AdoTable::Insert() {
    RequireActive();
    CheckBrowseMode();
    // A new row starts as all Null with no column assigned, so Post sends only the columns that
    // Assign set.
    buffer_.assign(defs_.size(), Value());
    assigned_.assign(defs_.size(), false);
    state_ = DataSetState::Insert;
}

void AdoTable::Edit() {
    RequireActive();
    // Calling Edit while already editing keeps the buffer; on an empty table it starts an insert
    // instead.
    if (state_ == DataSetState::Insert || state_ == DataSetState::Edit)
        return;
    if (rows_.empty()) {
        Insert();
        return;
    }
    buffer_ = rows_[cur_];
    assigned_.assign(defs_.size(), false);
    state_ = DataSetState::Edit;
}

void AdoTable::Post() {
    RequireEditing();
    columns_.clear();
    bool reread = false;
    for (size_t i = 0; i < defs_.size(); ++i) {
        // AutoInc columns are never sent: the engine fills them from the new row id.
        const ColumnInfo& c = info_.columns[i];
        if (c.type == FieldType::AutoInc)
            continue;
        if (assigned_[i])
            columns_.push_back(static_cast<int>(i));
        // The engine fills defaults (a Yes/No field's 0 for Null): read them back.
        if (c.hasDefault && buffer_[i].IsNull() && (assigned_[i] || state_ == DataSetState::Insert))
            reread = true;
    }
    Database& db = connection_->Engine();
    if (state_ == DataSetState::Insert) {
        // buffer_ is moved only after InsertRow succeeds, so a failing insert leaves the dataset
        // in Insert with its values intact.
        const int64_t rowid = connection_->Guarded([&] { return db.InsertRow(info_, columns_, buffer_); });
        std::vector<Value> row = std::move(buffer_);
        for (size_t i = 0; i < defs_.size(); ++i)
            if (info_.columns[i].type == FieldType::AutoInc)
                row[i] = Value(rowid);
        if (reread)
            if (auto stored = db.ReadRow(info_, rowid); !stored.empty())
                row = std::move(stored);
        rows_.push_back(std::move(row));
        rowids_.push_back(rowid);
        cur_ = rows_.size() - 1;
        eof_ = false;
        state_ = DataSetState::Browse;
        // The new row becomes the current one, and indexes take it only after the state returns to
        // Browse.
        RowAdded(cur_);
    } else {
        connection_->Guarded([&] { db.UpdateRow(info_, rowids_[cur_], columns_, buffer_); });
        // The previous values are kept so that RowChanged can take the row out of the chains of
        // its old keys.
        std::vector<Value> before = std::move(rows_[cur_]);
        rows_[cur_] = std::move(buffer_);
        if (reread)
            if (auto stored = db.ReadRow(info_, rowids_[cur_]); !stored.empty())
                rows_[cur_] = std::move(stored);
        state_ = DataSetState::Browse;
        RowChanged(cur_, before);
    }
    buffer_.clear();
    assigned_.clear();
}

void AdoTable::Cancel() {
    if (state_ != DataSetState::Insert && state_ != DataSetState::Edit)
        return;
    // Cancel only drops the buffer; nothing reaches the engine, and the cursor stays where it was.
    buffer_.clear();
    assigned_.clear();
    state_ = DataSetState::Browse;
}

} // namespace platform::db
