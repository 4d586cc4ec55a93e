// The engine contract on the Linux engine: SQLite through SQLCipher, on
// files made by the engine itself.
#include "platform/db/database.h"
#include "support/db_engine_contract.h"

namespace {

struct SqlCipherEngine {
    static constexpr const char* kCounter = "AUTOINCREMENT PRIMARY KEY";
    static constexpr const char* kYesNo = "BIT";
    void CreateEmpty(const std::string& path) { platform::db::Database::Create(path, ""); }
};

} // namespace

namespace testing_support {
INSTANTIATE_TYPED_TEST_SUITE_P(SqlCipher, DbEngineContract, SqlCipherEngine);
} // namespace testing_support
