// What the Windows engine says to the ODBC driver and hears back, as text:
// the connection text translated from the kit's own (one place for it), and
// the driver's diagnostic records turned into the provider's error list.
// Engine-neutral (no ODBC call here), so both builds test it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection_text.h"
#include "platform/db/errors.h"

namespace platform::db {

// "Driver={<driver>};DBQ=<file>;PWD=<password>;": the file and password of the
// kit's connection text for the Access driver. A value that ODBC would read
// otherwise (a ";", a brace, blanks around it, ...) is put in braces with
// every "}" doubled.
std::string OdbcConnectionText(std::string_view driver, const ConnectionText& ct);

// The keyword by which a driver takes its file: DBQ for the Access driver
// (and any other), Database for the SQLite driver, which stands in for it
// where no Access engine is installed.
std::string OdbcFileKeyword(std::string_view driver);

// One diagnostic record of a failed ODBC call.
struct OdbcDiagnostic {
    std::string sqlState; // five characters
    long nativeError = 0;
    std::string message;
};

// The message without the prefixes that name the driver and the driver
// manager ("[Microsoft][ODBC Microsoft Access Driver] ...").
std::string WithoutDriverPrefixes(std::string_view message);

// True when the records say that the driver itself could not be found or
// loaded (the Access engine is not installed).
bool DriverMissing(const std::vector<OdbcDiagnostic>& records);

// One provider error per record, in order. When the driver is missing, one
// error that says so in Russian. `password` (when not empty) never appears in
// a description.
std::vector<ProviderError> ProviderErrors(const std::vector<OdbcDiagnostic>& records, std::string_view driver,
                                          std::string_view password);

} // namespace platform::db
