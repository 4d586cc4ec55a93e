// The database engine of the Windows build, for now: none. The Linux build's
// engine (SQLite through SQLCipher) is not built for Windows, and the Windows
// engine (ODBC to the Access database engine) is not part of this build yet.
// Until it is, every database operation is refused here with the engine's own
// kind of error, so the window reports it as it reports any engine error and
// nothing else of the program changes. The Windows engine takes the place of
// this file: a Database of its own, returned by Database::Open.
#ifdef _WIN32

#include "platform/db/database.h"

namespace platform::db {

namespace {

[[noreturn]] void Refuse() {
    throw EngineError({{"Работа с базами данных недоступна: в этой сборке программы для Windows нет "
                        "ядра баз данных Access.",
                        -2147467263 /* E_NOTIMPL */, ""}});
}

} // namespace

std::unique_ptr<Database> Database::Open(const std::string&, const std::string&, int) {
    Refuse();
}

void Database::Create(const std::string&, const std::string&) {
    Refuse();
}

} // namespace platform::db

#endif
