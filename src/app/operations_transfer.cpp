/*
 * Registers copies between two databases. The Copy helper opens FIRST with connectToBaseUser and
 * SECOND with connectToBase2, both with the one password word given last. It then hands the copy
 * only the words between SECOND and that password word. CopyTable returns nothing, so its success
 * is read from the log's last line; the other copies return their own result.
 */
#include "app/operations.h"

#include <algorithm>

namespace app {

namespace {

// True when the last line of the log is the table's error line.
bool EndedInError(const window::TfmMain& fm, const std::string& table) {
    const auto& lines = fm.ListBox1.Items();
    // Matches the whole error line for this table only. An empty log, or an error line for another
    // table, counts as success.
    return !lines.empty() && lines.back() == "Ошибка обновления таблицы = " + table;
}

// Opens FIRST on ADOConnection1 and SECOND on ADOConnection2 with the named
// password, then runs the copy; exit 0 when it succeeded.
Operation Copy(const char* name, std::string args, std::string description,
               std::function<bool(window::TfmMain&, const std::vector<std::string>&)> copy) {
    // For example, "TABLE SUFFIX" has 1 space, so 2 words; with FIRST, SECOND and the password
    // word that makes 5. An empty args string gives 3.
    const size_t count = 3 + static_cast<size_t>(std::count(args.begin(), args.end(), ' ') + !args.empty());
    return {name,
            "FIRST SECOND" + (args.empty() ? "" : " " + args) + " main|plan|none",
            std::move(description),
            count,
            count,
            [copy = std::move(copy)](window::TfmMain& fm, const std::vector<std::string>& a) {
                std::string password;
                // The password word is the last argument, after the copy's own words.
                if (!DatabasePassword(fm, a.back(), password))
                    return kExitUsage;
                // Both files use the same password. If FIRST fails to open, SECOND is never
                // opened.
                if (!fm.connectToBaseUser(a[0], password) || !fm.connectToBase2(a[1], password))
                    return kExitFailed;
                // Drops FIRST, SECOND and the password word. For copyPlan the vector is empty.
                return copy(fm, std::vector<std::string>(a.begin() + 2, a.end() - 1)) ? kExitOk : kExitFailed;
            }};
}

} // namespace

void RegisterTransferOperations(OperationTable& table) {
    using window::TfmMain;
    table.push_back(Copy("CopyTable", "TABLE",
                         "merge into FIRST's TABLE the rows of SECOND's TABLE whose key it lacks",
                         [](TfmMain& fm, const std::vector<std::string>& a) {
                             fm.CopyTable(a[0]);
                             return !EndedInError(fm, a[0]);
                         }));
    table.push_back(
        Copy("CopyADToMainBase", "TABLE SUFFIX",
             "append FIRST's TABLE to SECOND's, then set TABLE+SUFFIX where TABLE_ad is false",
             [](TfmMain& fm, const std::vector<std::string>& a) { return fm.CopyADToMainBase(a[0], a[1]); }));
    table.push_back(
        Copy("CopySchoolMainBase", "TABLE", "write each row of FIRST's TABLE over SECOND's first row",
             [](TfmMain& fm, const std::vector<std::string>& a) { return fm.CopySchoolMainBase(a[0]); }));
    table.push_back(Copy("copyPlan", "", "copy SECOND's training plan into FIRST for the categories it lacks",
                         [](TfmMain& fm, const std::vector<std::string>&) { return fm.copyPlan(); }));
}

} // namespace app
