/*
 * Keeps a process-wide list of raw Database pointers under one mutex, so that CommitAllBut can
 * commit every listed database except its caller. The list owns nothing: a database must Remove
 * itself before it is destroyed.
 */
#include "platform/db/open_databases.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/db/database.h"

namespace platform::db::open_databases {

namespace {

std::mutex mutex;
std::vector<Database*>& All() {
    static std::vector<Database*> all;
    return all;
}

} // namespace

void Add(Database* db) {
    std::lock_guard lock(mutex);
    All().push_back(db);
}

void Remove(Database* db) {
    std::lock_guard lock(mutex);
    auto& all = All();
    all.erase(std::remove(all.begin(), all.end(), db), all.end());
}

void CommitAllBut(const Database* self) {
    // The commits run on a copy, after the lock is released, so no Commit runs while the mutex is
    // held.
    std::vector<Database*> others;
    {
        std::lock_guard lock(mutex);
        for (Database* d : All())
            if (d != self)
                others.push_back(d);
    }
    for (Database* d : others)
        d->Commit();
}

} // namespace platform::db::open_databases
