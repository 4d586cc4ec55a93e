// kitdb FILE: runs Access SQL statements read from standard input, one a line,
// through the same engine and components as the updater's query objects.
// Builds the kit-like databases of the tests and the demo, and helps support
// look into a kit database.
#include <iostream>
#include <string>
#include <vector>

#include "platform/db/access_sql.h"
#include "platform/db/ado.h"
#include "platform/db/database.h"
#include "platform/escaped_text.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

// 0 for success or help, 1 for a failed run or unreadable settings, 2 for bad arguments.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Usage(std::ostream& err) {
    err << "usage: kitdb [--password main|plan] FILE\n"
           "  Reads Access SQL statements from standard input, one a line, and runs each on FILE\n"
           "  (blank lines and lines beginning with -- are skipped).\n"
           "  A SELECT prints a header line of column names and its rows, tab-separated (NULL for Null,\n"
           "  tab, line breaks and backslash written as \\t, \\n, \\r, \\\\); any other statement prints\n"
           "  the number of rows it changed. The first error ends the run with exit code 1.\n"
           "  --password main|plan  the database password from the updater's settings (update_3_6.ini\n"
           "                        beside kitdb, or the file named by UPDATE_3_6_SETTINGS)\n"
           "  A missing FILE is created (encrypted when a password is given).\n";
}

// Null prints as NULL; dates and floats print in the invariant form without escaping. Every other
// value goes through EscapeLine, so a tab or line break inside a value cannot split a column or a
// row.
std::string Rendered(const platform::db::Value& v) {
    using K = platform::db::Value::Kind;
    switch (v.kind()) {
    case K::Null:
        return "NULL";
    case K::DateTime:
    case K::Float:
        return v.InvariantText();
    default:
        return platform::EscapeLine(v.ToText());
    }
}

// Blank lines and comment lines (beginning with "--") run nothing.
bool Blank(const std::string& line) {
    // Treats a line as blank if it holds only spaces, tabs or CR. Otherwise it checks whether the
    // first non-blank characters are "--", so "  -- note" is skipped too.
    const size_t start = line.find_first_not_of(" \t\r");
    return start == std::string::npos || line.compare(start, 2, "--") == 0;
}

} // namespace

int main(int argc, char** argv) {
    // The loop accepts one FILE and one --password. A second FILE, a --password with no value
    // after it, or any other argument starting with '-' prints the usage and exits with 2.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string file, passwordName;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            Usage(std::cout);
            return kExitOk;
        }
        if (args[i] == "--password" && i + 1 < args.size()) {
            passwordName = args[++i];
            if (passwordName != "main" && passwordName != "plan") {
                Usage(std::cerr);
                return kExitUsage;
            }
        } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
            // Only the first argument that does not start with '-' becomes FILE; any later one
            // falls to the usage branch.
            file = args[i];
        } else {
            Usage(std::cerr);
            return kExitUsage;
        }
    }
    if (file.empty()) {
        Usage(std::cerr);
        return kExitUsage;
    }

    std::string password;
    if (!passwordName.empty()) {
        try {
            // The settings are looked up from the folder of the executable, and a failure to load
            // them ends the run before FILE is touched.
            auto settings = platform::Settings::Load(platform::SettingsPath(platform::ExecutableDir()));
            password = passwordName == "main" ? settings.mainDbPassword : settings.planDbPassword;
        } catch (const std::exception& e) {
            std::cerr << "kitdb: " << e.what() << std::endl;
            return kExitFailed;
        }
    }

    try {
        // A database is only created when nothing, neither file nor folder, exists at the path;
        // with an empty password it is created unencrypted.
        if (!platform::FileExists(file) && !platform::DirectoryExists(file))
            platform::db::Database::Create(file, password);

        platform::db::AdoConnection connection;
        // No login prompt, so a wrong password fails as an error instead of waiting for input.
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(platform::db::BuildConnectionText(file, password));
        connection.Open();
        platform::db::AdoQuery query(&connection);

        std::string line;
        while (std::getline(std::cin, line)) {
            // Drops the CR of input with CRLF line ends, so the statement is not passed with a
            // stray '\r'.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (Blank(line))
                continue;
            query.SQL.Clear();
            query.SQL.Add(line);
            // Anything that is not a SELECT goes through ExecSQL, and the count of changed rows it
            // returns is printed.
            if (!platform::db::IsSelectStatement(line)) {
                std::cout << query.ExecSQL() << '\n';
                continue;
            }
            query.Open();
            // The header line comes from the field definitions, so a SELECT with no rows still
            // prints its column names.
            const auto& defs = query.FieldDefs();
            for (size_t i = 0; i < defs.size(); ++i)
                std::cout << (i ? "\t" : "") << platform::EscapeLine(defs[i].name);
            std::cout << '\n';
            for (query.First(); !query.Eof(); query.Next()) {
                for (size_t i = 0; i < query.FieldCount(); ++i)
                    std::cout << (i ? "\t" : "") << Rendered(query.Fields(i).GetValue());
                std::cout << '\n';
            }
            query.Close();
        }
        std::cout.flush();
    } catch (const platform::db::EngineError& e) {
        std::cout.flush();
        // Prefers the first engine error's description over what(); what() is used only when the
        // engine reported no errors. Standard output is flushed first so the rows printed before
        // the failure come out ahead of the error.
        std::cerr << "kitdb: "
                  << (e.Errors().empty() ? std::string(e.what()) : e.Errors().front().description)
                  << std::endl;
        return kExitFailed;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "kitdb: " << e.what() << std::endl;
        return kExitFailed;
    }
    return kExitOk;
}
