// The database layer against raw SQLite, measured in one run on one machine:
//   posting rows one by one through a table dataset (as the copy operations do)
//   against prepared inserts of the same rows in one transaction;
//   dataset lookups on 1,000 to 100,000 rows (index kept per key).
// Prints the ratios; run by hand (not from ctest): build/default/bench/db_bench
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/db/ado.h"
#include "platform/db/database.h"

using namespace platform::db;
using Clock = std::chrono::steady_clock;

namespace {

// kRows is the size of every posting run; kLookups is the number of keys in every lookup run,
// whatever the table size, so a 1,000-row table is searched 100 times over.
constexpr int kRows = 100000;
constexpr int kLookups = 100000;

// One generated record; its four values go to the columns name, cycle, n and flag of the bench
// table.
struct Row {
    std::string name, cycle;
    int64_t n;
    bool flag;
};

// The rows are the same on every call: name is unique per index, cycle repeats every 7 rows, n
// equals the index, and flag is true on even indices. For example, i = 9 gives cycle "Цикл 2", n =
// 9 and flag false.
std::vector<Row> MakeRows(int count) {
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        rows.push_back(
            {"Предмет обучения №" + std::to_string(i), "Цикл " + std::to_string(i % 7), i, i % 2 == 0});
    return rows;
}

// Elapsed wall-clock time since the given point, in seconds as a double.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The id column is left to the engine. In a fresh table, rows inserted in order get rowids 1, 2, 3
// and so on, which the raw rowid lookup in Lookups relies on.
const char* kCreate =
    "CREATE TABLE bench (id AUTOINCREMENT PRIMARY KEY, name VARCHAR(100), cycle VARCHAR(50), "
    "n INTEGER, flag BIT)";

// Makes a new passwordless file and creates the bench table in it through the layer. Every
// measurement gets its own empty table, so no run inserts into rows left by another.
std::string NewDatabase(const std::filesystem::path& dir, const std::string& name) {
    std::string path = (dir / name).string();
    Database::Create(path, "");
    AdoConnection c;
    c.SetConnectionString(BuildConnectionText(path, ""));
    AdoQuery q(&c);
    q.SQL.Add(kCreate);
    q.ExecSQL();
    return path;
}

// The timing starts before Open, so opening the dataset counts toward the layer's cost. Each row
// takes one Insert, four field sets and one Post.
double PostThroughDataset(const std::string& path, const std::vector<Row>& rows) {
    AdoConnection c({.loginPrompt = false, .keepConnection = false});
    c.SetConnectionString(BuildConnectionText(path, ""));
    AdoTable t(&c);
    t.SetTableName("bench");
    auto start = Clock::now();
    t.Open();
    for (const auto& r : rows) {
        t.Insert();
        t.FieldByName("name").SetAsString(r.name);
        t.FieldByName("cycle").SetAsString(r.cycle);
        t.FieldByName("n").SetAsInteger(r.n);
        t.FieldByName("flag").SetAsBoolean(r.flag);
        t.Post();
    }
    t.Close(); // the connection closes itself: everything is in the file
    return Seconds(start);
}

// The timing includes opening the file, so both methods pay for their own connection. The rows go
// in as a single transaction with one prepared statement that is bound, stepped and reset for each
// row.
double RawInserts(const std::string& path, const std::vector<Row>& rows) {
    auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench (name, cycle, n, flag) VALUES (?, ?, ?, ?)", -1, &s, nullptr);
    for (const auto& r : rows) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the row's strings only need to live
        // until the bind returns.
        sqlite3_bind_text(s, 1, r.name.data(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, r.cycle.data(), static_cast<int>(r.cycle.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, r.n);
        // True is written as -1 and false as 0.
        sqlite3_bind_int(s, 4, r.flag ? -1 : 0);
        // A failed step is only reported; the loop goes on, so the time still covers every row.
        if (sqlite3_step(s) != SQLITE_DONE)
            std::fprintf(stderr, "raw insert failed: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return Seconds(start);
}

// Reads back the number of rows through the layer, so the printout shows whether every posted row
// reached the file.
int64_t CountRows(const std::string& path) {
    AdoConnection c;
    c.SetConnectionString(BuildConnectionText(path, ""));
    AdoTable t(&c);
    t.SetTableName("bench");
    t.Open();
    return t.RecordCount();
}

// Each rate is the best of three runs. indexSeconds is the time of the first Locate on each of the
// two field lists.
struct LookupResult {
    double indexSeconds;
    double perSecondInt;
    double perSecondText;
    double perSecondRaw;
    // The same lookups in row order, where the caches help: for comparison only.
    double perSecondIntInOrder;
    double perSecondTextInOrder;
};

// The best lookups per second of three runs over the keys.
template <typename Keys> double LookupsPerSecond(AdoTable& t, std::string_view fields, const Keys& keys) {
    // best starts at 0, so the first run's rate always replaces it.
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        int found = 0;
        const auto start = Clock::now();
        for (const auto& k : keys)
            found += t.Locate(fields, k) ? 1 : 0;
        // The rate counts every key, found or not. For example, 100,000 keys in 0.05 s gives
        // 2,000,000 lookups per second. A miss is only reported on stderr.
        best = std::max(best, static_cast<double>(keys.size()) / Seconds(start));
        if (found != static_cast<int>(keys.size()))
            std::fprintf(stderr, "lookups by %.*s found %d of %zu\n", static_cast<int>(fields.size()),
                         fields.data(), found, keys.size());
    }
    return best;
}

// The table is filled by the raw inserts to keep setup short. The fixed seed 42 gives the same
// random keys on every run for a given size.
LookupResult Lookups(const std::filesystem::path& dir, int tableRows) {
    const std::string path = NewDatabase(dir, "lookup" + std::to_string(tableRows) + ".accdb");
    auto rows = MakeRows(tableRows);
    RawInserts(path, rows);

    std::mt19937 rng(42);
    // A key is a row index. Because n equals the index, integer key k finds the row whose n is k.
    std::uniform_int_distribution<int> pick(0, tableRows - 1);
    std::vector<int> keys(kLookups), inOrder(kLookups);
    for (auto& k : keys)
        k = pick(rng);
    // The in-order keys wrap around: with 1,000 rows, i = 1,500 gives key 500.
    for (int i = 0; i < kLookups; ++i)
        inOrder[static_cast<size_t>(i)] = i % tableRows;
    // Each text key pairs a row's name and cycle, to match the two-field list "name;cycle".
    auto textKeysOf = [&](const std::vector<int>& ks) {
        std::vector<std::vector<Value>> out;
        out.reserve(ks.size());
        for (int k : ks)
            out.push_back(
                {Value(rows[static_cast<size_t>(k)].name), Value(rows[static_cast<size_t>(k)].cycle)});
        return out;
    };
    // The integer keys are int64 values, matching how n was written.
    auto intKeysOf = [&](const std::vector<int>& ks) {
        std::vector<Value> out;
        out.reserve(ks.size());
        for (int k : ks)
            out.emplace_back(int64_t{k});
        return out;
    };

    // The keys are made before the table is read, as a caller holds them.
    const auto textKeys = textKeysOf(keys), textKeysInOrder = textKeysOf(inOrder);
    const auto intKeys = intKeysOf(keys), intKeysInOrder = intKeysOf(inOrder);

    AdoConnection c;
    c.SetConnectionString(BuildConnectionText(path, ""));
    AdoTable t(&c);
    t.SetTableName("bench");
    t.Open();
    LookupResult r{};
    // These first lookups are timed apart, so any one-time work done on the first Locate for each
    // field list stays out of the rates below.
    auto start = Clock::now();
    t.Locate("n", Value(int64_t{0}));
    t.Locate("name;cycle", {Value(rows[0].name), Value(rows[0].cycle)});
    r.indexSeconds = Seconds(start);

    // Each measurement is the best of three runs: the machine is shared. The
    // keys are random rows of the table; in row order for comparison.
    r.perSecondInt = LookupsPerSecond(t, "n", intKeys);
    r.perSecondText = LookupsPerSecond(t, "name;cycle", textKeys);
    r.perSecondIntInOrder = LookupsPerSecond(t, "n", intKeysInOrder);
    r.perSecondTextInOrder = LookupsPerSecond(t, "name;cycle", textKeysInOrder);

    // Reference: the engine's own indexed lookup by row number, prepared once.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    // In this fresh table, row k was the (k+1)th insert, so its rowid is k + 1.
    sqlite3_prepare_v2(db, "SELECT name, cycle, n, flag FROM bench WHERE rowid = ?", -1, &s, nullptr);
    // One transaction spans all three runs, so each step does not open its own read.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    r.perSecondRaw = 0;
    int found = 0;
    // found adds up over all three runs, which is why the check below compares it with 3 *
    // kLookups.
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        for (int k : keys) {
            sqlite3_bind_int64(s, 1, k + 1);
            found += sqlite3_step(s) == SQLITE_ROW ? 1 : 0;
            sqlite3_reset(s);
        }
        r.perSecondRaw = std::max(r.perSecondRaw, kLookups / Seconds(start));
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(s);
    sqlite3_close(db);
    if (found != 3 * kLookups)
        std::fprintf(stderr, "raw SQLite lookups found %d of %d\n", found, 3 * kLookups);
    return r;
}

} // namespace

int main() {
    // The process id keeps the files of runs going at the same time apart; the whole folder is
    // removed at the end.
    const auto dir = std::filesystem::temp_directory_path() / ("db_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    const auto rows = MakeRows(kRows);
    // Both minimums start very high, so the first run's times replace them.
    double raw = 1e9, layer = 1e9;
    int64_t posted = 0;
    // Each run makes a new pair of files; the raw inserts go first, then the dataset posting.
    for (int run = 0; run < 3; ++run) {
        const std::string viaLayer = NewDatabase(dir, "posted" + std::to_string(run) + ".accdb");
        const std::string viaRaw = NewDatabase(dir, "raw" + std::to_string(run) + ".accdb");
        raw = std::min(raw, RawInserts(viaRaw, rows));
        layer = std::min(layer, PostThroughDataset(viaLayer, rows));
        // Only the count from the last run's file is printed.
        posted = CountRows(viaLayer);
    }
    std::printf("post %d rows one by one through a table dataset: %.3f s (best of 3)\n", kRows, layer);
    std::printf("raw SQLite prepared inserts in one transaction:   %.3f s (best of 3)\n", raw);
    // For example, 0.9 s through the layer against 0.3 s raw prints 3.00.
    std::printf("posting ratio (dataset / raw): %.2f   target <= 3   rows in file: %lld\n\n", layer / raw,
                static_cast<long long>(posted));

    // These hold the rates at the smallest and the largest table, for the flatness figures printed
    // after the loop.
    double first = 0, last = 0, firstInt = 0, lastInt = 0;
    for (int n : {1000, 10000, 100000}) {
        LookupResult r = Lookups(dir, n);
        std::printf("%6d rows: index built in %.3f s; lookups/s: integer key %.2f M, two text keys %.2f M; "
                    "raw SQLite rowid SELECT %.2f M\n",
                    n, r.indexSeconds, r.perSecondInt / 1e6, r.perSecondText / 1e6, r.perSecondRaw / 1e6);
        std::printf(
            "             keys in row order instead of random: integer key %.2f M, two text keys %.2f M\n",
            r.perSecondIntInOrder / 1e6, r.perSecondTextInOrder / 1e6);
        if (n == 1000) {
            first = r.perSecondText;
            firstInt = r.perSecondInt;
        }
        // Overwritten at each size, so after the loop they hold the 100,000-row rates.
        last = r.perSecondText;
        lastInt = r.perSecondInt;
        if (n == 100000)
            std::printf(
                "lookup ratio at 100,000 rows (integer key / raw rowid SELECT): %.2f   target >= 1 M/s\n",
                r.perSecondInt / r.perSecondRaw);
    }
    // A value near 1 means the lookup rate does not fall as the table grows. For example, 2.0 M/s
    // at 1,000 rows and 1.0 M/s at 100,000 rows prints 2.00.
    std::printf("flatness (text-key lookups/s at 1,000 rows / at 100,000 rows): %.2f   target ~1\n",
                first / last);
    std::printf("flatness of integer-key lookups (1,000 rows / 100,000 rows):  %.2f\n", firstInt / lastInt);

    std::filesystem::remove_all(dir);
    return 0;
}
