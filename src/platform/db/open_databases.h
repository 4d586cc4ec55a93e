// Every open database of the process, whatever its engine. Posts of table
// datasets are gathered in one transaction per database; before any database
// is used, the posts the others gather are committed, so that two connections
// on one file never wait for each other.
#pragma once

#include <chrono>

namespace platform::db {

class Database;

// Gathered posts are committed at the latest after this long, so that a crash
// loses little and other programs are not kept waiting.
inline constexpr auto kPostBatchLimit = std::chrono::milliseconds(500);

namespace open_databases {
void Add(Database* db);
void Remove(Database* db);
// Commits the gathered posts of every open database but `self`.
void CommitAllBut(const Database* self);
} // namespace open_databases

} // namespace platform::db
