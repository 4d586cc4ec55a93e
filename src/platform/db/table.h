// The table dataset: every row of one table, opened by name, with a static
// cursor; rows are inserted or edited in a buffer and written by Post.
#pragma once

#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace platform::db {

class AdoTable : public AdoDataSet {
public:
    explicit AdoTable(AdoConnection* connection);

    const std::string& TableName() const { return tableName_; }
    // Refused while the table is open and the name changes.
    void SetTableName(std::string name);

    // A new row, added at the end of the snapshot when posted.
    void Insert();
    void Append() { Insert(); }
    // Edits the current row; on a table without rows, starts a new row instead.
    void Edit();
    // Writes the row being inserted or edited. Raises EngineError for what the
    // engine refuses; the row then stays in insert or edit mode.
    void Post();
    void Cancel();

protected:
    ResultSet Load(Database& db) override;
    void CheckBrowseMode() override;

private:
    std::string tableName_;
    TableInfo info_;
    std::vector<int> columns_; // the columns a post writes
};

} // namespace platform::db
