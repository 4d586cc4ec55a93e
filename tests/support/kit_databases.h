// The kit's databases as the demo has them, built from the scripts in
// tools/kitdb/kit (the statements kitdb runs), so tests and demo share them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/db_files.h"
#include "support/temp_dir.h"

namespace testing_support {

// The statements of a script: one a line, blank and "--" lines left out.
inline std::vector<std::string> KitScript(const std::string& name) {
    std::ifstream in(std::string(UPDATER_TEST_KIT_SQL_DIR) + "/" + name);
    if (!in)
        throw std::runtime_error("no kit script " + name);
    std::vector<std::string> statements;
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start != std::string::npos && line.compare(start, 2, "--") != 0)
            statements.push_back(line);
    }
    return statements;
}

// The database a script makes, built once per process and password and
// copied for every test that asks (a copy keeps the file's salt, so its key
// is derived once too).
inline void MakeFromScript(const std::string& script, const std::string& path, const std::string& password,
                           const std::vector<std::string>& more) {
    static TempDir prototypes;
    static std::map<std::pair<std::string, std::string>, std::string> made;
    auto it = made.find({script, password});
    if (it == made.end()) {
        const std::string proto = prototypes.file(std::to_string(made.size()) + ".accdb");
        MakeDatabase(proto, password, KitScript(script));
        it = made.emplace(std::pair{script, password}, proto).first;
    }
    std::filesystem::copy_file(platform::ToFsPath(it->second), platform::ToFsPath(path));
    if (more.empty())
        return;
    platform::db::AdoConnection c;
    c.SetConnectionString(platform::db::BuildConnectionText(path, password));
    platform::db::AdoQuery q(&c);
    for (const auto& statement : more) {
        q.SQL.Clear();
        q.SQL.Add(statement);
        q.ExecSQL();
    }
}

// A driving-school database of release 3.5, plus the given statements.
inline void MakeSchoolBase(const std::string& path, const std::string& password,
                           const std::vector<std::string>& more = {}) {
    MakeFromScript("school_base_3_5.sql", path, password, more);
}

inline void MakeMainBaseTemplate(const std::string& path, const std::string& password) {
    MakeFromScript("main_base_template.sql", path, password, {});
}

} // namespace testing_support
