// The kit's databases as the demo has them, built from the scripts in
// tools/kitdb/kit (the statements kitdb runs), so tests and demo share them.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/db_files.h"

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

// A driving-school database of release 3.5, plus the given statements.
inline void MakeSchoolBase(const std::string& path, const std::string& password,
                           const std::vector<std::string>& more = {}) {
    std::vector<std::string> s = KitScript("school_base_3_5.sql");
    s.insert(s.end(), more.begin(), more.end());
    MakeDatabase(path, password, s);
}

inline void MakeMainBaseTemplate(const std::string& path, const std::string& password) {
    MakeDatabase(path, password, KitScript("main_base_template.sql"));
}

} // namespace testing_support
