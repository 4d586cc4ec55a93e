// The two ways the schema operations use a query object: a probe, a SELECT
// whose opening tells whether a table or column is there, and a statement run
// as a command without rows.
#pragma once

#include <string>

#include "platform/db/query.h"

namespace window {

// Opens the probe; any error of any kind means the object is missing. The
// query stays open until the next statement replaces its text.
inline bool ProbeQuery(platform::db::AdoQuery& query, const std::string& select) {
    try {
        query.SQL.Clear();
        query.SQL.Add(select);
        query.Open();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Raises what the engine refuses.
inline void ExecuteQuery(platform::db::AdoQuery& query, const std::string& statement) {
    query.SQL.Clear();
    query.SQL.Add(statement);
    query.ExecSQL();
}

} // namespace window
