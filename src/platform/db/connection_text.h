// The connection text of the kit's operations, in the OLE DB form the Access
// provider reads: "Provider=...;Data Source=...;Persist Security
// Info=False;Jet OLEDB:Database Password=...;". Engine-neutral: every engine
// of the layer takes its file and password from here.
#pragma once

#include <string>
#include <string_view>

namespace platform::db {

inline constexpr std::string_view kAceProvider = "Microsoft.ACE.OLEDB.12.0";

struct ConnectionText {
    std::string provider;
    std::string dataSource;
    std::string password;
    bool persistSecurityInfo = false;
};

// Keys in any letter case and values optionally quoted. Raises EngineError
// for a malformed text, an unknown provider or property, or a text without a
// data source. Error texts never repeat a value.
ConnectionText ParseConnectionText(std::string_view text);

// The connection text the kit's operations build for a file and its password.
// A value that would change the text's meaning as it stands (a ";", a quote,
// blanks around it) is quoted, so that it reads back as itself.
std::string BuildConnectionText(std::string_view path, std::string_view password);
// The same without a password part, for a file opened without one.
std::string BuildConnectionText(std::string_view path);

// The text with its password property left out (unless the password is
// empty), for a text that is read back or shown.
std::string WithoutPassword(std::string_view text);

} // namespace platform::db
