// Real database files for the tests, built through the database layer as the
// kitdb tool builds them, and read back the same way.
#pragma once

#include <string>
#include <vector>

#include "platform/db/ado.h"
#include "platform/db/database.h"

namespace testing_support {

// Creates the file (encrypted when `password` is not empty) and runs the
// statements on it.
inline void MakeDatabase(const std::string& path, const std::string& password,
                         const std::vector<std::string>& statements) {
    platform::db::Database::Create(path, password);
    platform::db::AdoConnection c;
    c.SetConnectionString(platform::db::BuildConnectionText(path, password));
    c.Open();
    platform::db::AdoQuery q(&c);
    for (const auto& s : statements) {
        q.SQL.Clear();
        q.SQL.Add(s);
        q.ExecSQL();
    }
}

// The rows of an opened dataset as text: fields joined by ",", rows by "|",
// Null as "NULL".
inline std::string Rows(platform::db::AdoDataSet& ds) {
    std::string out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (!out.empty())
            out += "|";
        for (size_t i = 0; i < ds.FieldCount(); ++i) {
            if (i)
                out += ",";
            const auto v = ds.Fields(i).GetValue();
            out += v.IsNull() ? "NULL" : v.ToText();
        }
    }
    return out;
}

// The rows a SELECT gives on the file.
inline std::string QueryRows(const std::string& path, const std::string& password,
                             const std::string& select) {
    platform::db::AdoConnection c;
    c.SetConnectionString(platform::db::BuildConnectionText(path, password));
    platform::db::AdoQuery q(&c);
    q.SQL.Add(select);
    q.Open();
    return Rows(q);
}

} // namespace testing_support
