// The table copy and the upgrade run, measured in one run on one machine:
//   CopyTable of a reference table into a table of the same size with half
//   the keys in common, against the same merge done by SQLite itself
//   (INSERT ... SELECT ... WHERE NOT EXISTS over an index), at 10,000 and
//   100,000 rows: the ratio to SQLite and how the cost grows;
//   a whole UpdateBase_AD on the demo's databases (encrypted): the share of
//   its time spent deriving keys from the password.
// Prints the figures; run by hand (not from ctest): build/default/bench/transfer_bench [--runs N] (5)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/db/ado.h"
#include "platform/db/database.h"
#include "platform/db/sqlcipher_keys.h"
#include "support/kit_databases.h"
#include "support/window_fixture.h"

using namespace platform::db;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The processor time of this process: what the work itself costs, which
// other programs on a shared machine do not add to (waits for the disk are
// not in it).
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ---- CopyTable against SQLite's own merge ----------------------------------------------

const char* kStreet = "CREATE TABLE street (street_id AUTOINCREMENT PRIMARY KEY, street_name VARCHAR(100), "
                      "city_id INTEGER, street_type VARCHAR(20), street_note VARCHAR(100))";

// A reference table of `rows` streets numbered from `first`.
void FillStreets(const std::string& path, int first, int rows) {
    Database::Create(path, "");
    AdoConnection c({.loginPrompt = false, .keepConnection = true});
    c.SetConnectionString(BuildConnectionText(path, ""));
    AdoQuery q(&c);
    q.SQL.Add(kStreet);
    q.ExecSQL();
    AdoTable t(&c);
    t.SetTableName("street");
    t.Open();
    for (int i = first; i < first + rows; ++i) {
        t.Insert();
        t.FieldByName("street_name").SetAsString("Улица Строителей, участок " + std::to_string(i));
        t.FieldByName("city_id").SetAsInteger(i % 500);
        t.FieldByName("street_type").SetAsString(i % 3 ? "улица" : "проспект");
        if (i % 4)
            t.FieldByName("street_note").SetAsString("примечание " + std::to_string(i % 97));
        t.Post();
    }
    t.Close();
}

struct Time {
    double wall = 0, cpu = 0;
};

Time TimeCopyTable(const std::string& first, const std::string& second) {
    testing_support::WindowFixture f;
    if (!f.fm->connectToBaseUser(first, "") || !f.fm->connectToBase2(second, ""))
        throw std::runtime_error("cannot open the bench databases");
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    f.fm->CopyTable("street");
    const Time s{Seconds(start), CpuSeconds() - cpu};
    if (!f.fm->ListBox1.Items().empty())
        throw std::runtime_error("CopyTable failed: " + f.fm->ListBox1.Items().back());
    return s;
}

void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string e = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(e);
    }
}

// The same tables in SQLite's own form (texts compared letter case ignored by
// NOCASE), and the merge as one statement over an index of the key.
void PlainStreets(const std::string& path, int first, int rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db,
         "CREATE TABLE street (street_id INTEGER PRIMARY KEY AUTOINCREMENT, street_name VARCHAR(100) COLLATE "
         "NOCASE, city_id INT, street_type VARCHAR(20), street_note VARCHAR(100))");
    Exec(db, "BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        db, "INSERT INTO street (street_name, city_id, street_type, street_note) VALUES (?, ?, ?, ?)", -1, &s,
        nullptr);
    for (int i = first; i < first + rows; ++i) {
        const std::string name = "Улица Строителей, участок " + std::to_string(i);
        const std::string note = "примечание " + std::to_string(i % 97);
        sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, i % 500);
        sqlite3_bind_text(s, 3, i % 3 ? "улица" : "проспект", -1, SQLITE_STATIC);
        if (i % 4)
            sqlite3_bind_text(s, 4, note.c_str(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, 4);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

Time TimeSqliteMerge(const std::string& first, const std::string& second) {
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    sqlite3* db = nullptr;
    sqlite3_open(first.c_str(), &db);
    Exec(db, "ATTACH DATABASE '" + second + "' AS src");
    Exec(db, "BEGIN");
    Exec(db, "CREATE INDEX street_name_index ON street (street_name)");
    Exec(db, "INSERT INTO street (street_name, city_id, street_type, street_note) "
             "SELECT s.street_name, s.city_id, s.street_type, s.street_note FROM src.street s "
             "WHERE NOT EXISTS (SELECT 1 FROM street d WHERE d.street_name = s.street_name)");
    Exec(db, "COMMIT");
    sqlite3_close(db);
    return {Seconds(start), CpuSeconds() - cpu};
}

struct MergeFigures {
    Time ours, sqlite;
};

Time Fastest(const std::vector<Time>& v) {
    Time t = v.front();
    for (const auto& x : v) {
        t.wall = std::min(t.wall, x.wall);
        t.cpu = std::min(t.cpu, x.cpu);
    }
    return t;
}

MergeFigures MeasureMerge(const fs::path& dir, int rows, int runs) {
    const std::string n = std::to_string(rows);
    const fs::path a = dir / ("first" + n + ".accdb"), b = dir / ("second" + n + ".accdb");
    const fs::path pa = dir / ("plain_first" + n + ".db"), pb = dir / ("plain_second" + n + ".db");
    FillStreets(a.string(), 0, rows);
    FillStreets(b.string(), rows / 2, rows); // half the keys in common
    PlainStreets(pa.string(), 0, rows);
    PlainStreets(pb.string(), rows / 2, rows);
    std::vector<Time> ours, theirs;
    for (int r = 0; r < runs; ++r) {
        const fs::path wa = dir / "work.accdb", wpa = dir / "work.db";
        fs::copy_file(a, wa, fs::copy_options::overwrite_existing);
        ours.push_back(TimeCopyTable(wa.string(), b.string()));
        fs::copy_file(pa, wpa, fs::copy_options::overwrite_existing);
        theirs.push_back(TimeSqliteMerge(wpa.string(), pb.string()));
    }
    return {Fastest(ours), Fastest(theirs)};
}

// ---- UpdateBase_AD and key derivation ------------------------------------------------

const char* kMain = "Dm3oP4ss5W0rdK1t";

struct RunFigures {
    double total = 0;      // the whole run
    double derivation = 0; // of it, deriving keys
    double derivationProcessor = 0;
    int derivations = 0;
    int openings = 0; // of encrypted files, each of which would derive without the kept keys
};

RunFigures MeasureUpdateBaseAD() {
    platform::Settings settings;
    settings.mainDbPassword = kMain;
    testing_support::WindowFixture f(settings);
    const std::string updater = f.fm->Env().updaterDir;
    for (const char* folder : {"in", "out", "res"})
        fs::create_directories(fs::path(updater) / folder);
    // The demo's databases, made by kitdb in another process, so that this
    // one has no key of theirs yet (as when support staff start a run).
    const std::string school = updater + "in/Автошкола.accdb";
    const std::string templ = updater + "res/MainBase.accdb";
    f.dir.write("update_3_6.ini", std::string("[database]\nmain_password = ") + kMain + "\n");
    const std::string kitdb = "'" + std::string(UPDATER_TOOLS_DIR) + "/kitdb' --password main ";
    const std::string sql = std::string(UPDATER_TEST_KIT_SQL_DIR) + "/";
    const std::string cmd = "export UPDATE_3_6_SETTINGS='" + f.dir.file("update_3_6.ini") + "'; " + kitdb +
                            "'" + templ + "' < '" + sql + "main_base_template.sql' > /dev/null && " + kitdb +
                            "'" + school + "' < '" + sql + "school_base_3_5.sql' > /dev/null";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("kitdb failed");

    const auto before = DerivedKeys::Instance().Derivations();
    f.port.fileDialogAnswers.push_back(school);
    const auto start = Clock::now();
    f.fm->UpdateBase_AD();
    RunFigures r;
    r.total = Seconds(start);
    if (!f.fm->DatabaseUpdated())
        throw std::runtime_error("UpdateBase_AD did not complete");
    const auto after = DerivedKeys::Instance().Derivations();
    r.derivation = after.seconds - before.seconds;
    r.derivationProcessor = after.processorSeconds - before.processorSeconds;
    r.derivations = after.derivations - before.derivations;
    r.openings = after.openings - before.openings;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    testing_support::TempDir dir;
    try {
        std::printf("CopyTable: a table merged into one of the same size, half the keys in common, against "
                    "SQLite's INSERT "
                    "... SELECT ... WHERE NOT EXISTS over an index (fastest of %d)\n",
                    runs);
        const MergeFigures small = MeasureMerge(dir.path(), 10000, runs);
        const MergeFigures large = MeasureMerge(dir.path(), 100000, runs);
        for (const auto& [what, ours, sqlite] : {std::tuple{"processor time", &Time::cpu, &Time::cpu},
                                                 std::tuple{"elapsed time", &Time::wall, &Time::wall}}) {
            std::printf("  %s:\n", what);
            std::printf("    %7d rows: CopyTable %.3f s, SQLite %.3f s, ratio %.2f\n", 10000,
                        small.ours.*ours, small.sqlite.*sqlite, small.ours.*ours / small.sqlite.*sqlite);
            std::printf("    %7d rows: CopyTable %.3f s, SQLite %.3f s, ratio %.2f (target <= 3)\n", 100000,
                        large.ours.*ours, large.sqlite.*sqlite, large.ours.*ours / large.sqlite.*sqlite);
            std::printf("    10,000 -> 100,000 rows: CopyTable x%.2f (target <= 11), SQLite x%.2f\n",
                        large.ours.*ours / small.ours.*ours, large.sqlite.*sqlite / small.sqlite.*sqlite);
        }

        std::vector<RunFigures> figures;
        for (int r = 0; r < runs; ++r)
            figures.push_back(MeasureUpdateBaseAD());
        std::sort(figures.begin(), figures.end(), [](const RunFigures& a, const RunFigures& b) {
            return a.derivation / a.total < b.derivation / b.total;
        });
        const RunFigures& m = figures[figures.size() / 2];
        const double each = m.derivation / m.derivations;
        const double rest = m.total - m.derivation;
        std::printf("UpdateBase_AD on the demo's encrypted databases (median of %d): a run of %.3f s, %d key "
                    "derivations of %.3f s each, %.1f%% of the run (target < 20%%)\n",
                    runs, m.total, m.derivations, each, 100 * m.derivation / m.total);
        std::printf(
            "  the derivations' processor time: %.3f s each, %.1f%% of the run (the other programs of a busy "
            "machine stretch a derivation's elapsed time, not its processor time)\n",
            m.derivationProcessor / m.derivations, 100 * m.derivationProcessor / m.total);
        std::printf(
            "  %d openings of encrypted files: deriving at each, as without the kept keys, would take "
            "%.1f%% of a run of %.3f s\n",
            m.openings, 100 * m.openings * each / (rest + m.openings * each), rest + m.openings * each);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
