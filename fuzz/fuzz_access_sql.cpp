// Translates a statement against a small kit-like schema. Anything may be
// refused; nothing may crash, and the values written are always bound.
#include <cstdlib>
#include <string_view>

#include "platform/db/access_sql.h"

namespace {

using platform::db::ColumnInfo;
using platform::db::FieldType;
using platform::db::TableInfo;

class Schema : public platform::db::SchemaLookup {
public:
    Schema() {
        tables_.push_back({"student",
                           {{"student_id", FieldType::AutoInc, 0, true, true},
                            {"student_name", FieldType::WideString, 50},
                            {"student_del_date", FieldType::DateTime},
                            {"gruppa_id", FieldType::Integer}}});
        tables_.push_back({"category_tc",
                           {{"category_tc_id", FieldType::Integer, 0, true},
                            {"category_tc_name", FieldType::WideString, 255},
                            {"car_ad", FieldType::Boolean}}});
    }
    const TableInfo* FindTable(std::string_view name) override {
        for (const auto& t : tables_)
            if (t.name.size() == name.size() &&
                std::equal(t.name.begin(), t.name.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return &t;
        return nullptr;
    }

private:
    std::vector<TableInfo> tables_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Schema schema;
    const std::string_view statement(reinterpret_cast<const char*>(data), size);
    try {
        const auto t = platform::db::TranslateAccessSql(statement, schema);
        // The values a statement writes are parameters: the engine's text
        // of an INSERT or UPDATE never holds a quoted literal.
        using Kind = platform::db::Translation::Kind;
        if ((t.kind == Kind::Insert || t.kind == Kind::Update) && t.sql.find('\'') != std::string::npos)
            std::abort();
        platform::db::IsSelectStatement(statement);
    } catch (const platform::db::EngineError&) {
    }
    return 0;
}
