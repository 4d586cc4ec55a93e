// The SQL query and command object: a text of Access SQL that opens as rows
// (a SELECT) or runs as a command without rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace platform::db {

// The SQL text of a query object, a list of lines; any change closes the query.
class SqlText {
public:
    void Clear();
    void Add(std::string line);
    void SetText(std::string text);
    std::string Text() const;
    size_t Count() const { return lines_.size(); }

private:
    friend class AdoQuery;
    std::vector<std::string> lines_;
    std::function<void()> changed_;
};

class AdoQuery : public AdoDataSet {
public:
    explicit AdoQuery(AdoConnection* connection);
    SqlText SQL;
    // Runs the text as a command without rows; the number of rows it changed.
    int64_t ExecSQL();
    int64_t RowsAffected() const { return rowsAffected_; }

protected:
    ResultSet Load(Database& db) override;

private:
    int64_t rowsAffected_ = -1;
};

} // namespace platform::db
