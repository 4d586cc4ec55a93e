/*
 * Registers the command-line operations that open Access database files through TfmMain and change
 * their schema. DatabasePassword turns the password word into the password to use. Connect,
 * OnFile, Step and Run each build an Operation whose handler returns an exit code: kExitUsage for
 * an unknown password word, kExitFailed when opening the file or the step fails, and kExitOk
 * otherwise. Every schema step first opens FILE with connectToBaseUser. The Run operations are
 * judged by DatabaseUpdated afterwards, not by a return value.
 */
#include "app/operations.h"

#include <algorithm>

namespace app {

// The words main and plan read the matching settings password, and none clears it. Any other word
// returns false and leaves password untouched, which every caller turns into kExitUsage before it
// opens anything.
bool DatabasePassword(const window::TfmMain& fm, const std::string& name, std::string& password) {
    if (name == "main")
        password = fm.Env().settings.mainDbPassword;
    else if (name == "plan")
        password = fm.Env().settings.planDbPassword;
    else if (name == "none")
        password.clear();
    else
        return false;
    return true;
}

namespace {

// Takes exactly two arguments, FILE and the password word. Only the name connectToBaseUser gets
// the ADOConnection1 text; any other name is described as ADOConnection2.
Operation Connect(const char* name,
                  bool (window::TfmMain::*connect)(const std::string&, const std::string&)) {
    return {name,
            "FILE main|plan|none",
            std::string("open ") +
                (name == std::string("connectToBaseUser") ? "ADOConnection1" : "ADOConnection2") +
                " on FILE with the settings' main or plan database password, or none",
            2,
            2,
            [connect](window::TfmMain& fm, const std::vector<std::string>& args) {
                std::string password;
                if (!DatabasePassword(fm, args[1], password))
                    return kExitUsage;
                // The member pointer is called on fm, so the same handler serves both connect
                // methods.
                return (fm.*connect)(args[0], password) ? kExitOk : kExitFailed;
            }};
}

// A schema step on FILE (opened on ADOConnection1 first) with the arguments
// after the password; exit 0 when the step answers True.
Operation OnFile(const char* name, std::string args, std::string description,
                 std::function<bool(window::TfmMain&, const std::vector<std::string>&)> step) {
    // Counts the extra words as spaces plus one, assuming single spaces between them. For example,
    // "TABLE COLUMNS SELECT" has 2 spaces, so 3 words, plus FILE and the password word gives 5. An
    // empty args string gives 2. The same count is passed as both bounds.
    const size_t count = 2 + static_cast<size_t>(std::count(args.begin(), args.end(), ' ') + !args.empty());
    return {name,
            "FILE main|plan|none" + (args.empty() ? "" : " " + args),
            std::move(description),
            count,
            count,
            [step = std::move(step)](window::TfmMain& fm, const std::vector<std::string>& a) {
                std::string password;
                if (!DatabasePassword(fm, a[1], password))
                    return kExitUsage;
                // The file is always opened on connectToBaseUser before the step; if that fails,
                // the step never runs.
                if (!fm.connectToBaseUser(a[0], password))
                    return kExitFailed;
                // The step sees only the words after the password, so a[0] in the lambdas below is
                // the first extra word, such as TABLE.
                return step(fm, std::vector<std::string>(a.begin() + 2, a.end())) ? kExitOk : kExitFailed;
            }};
}

// Takes no extra words. The description always ends with the same exit-code note, because each of
// these methods answers true both when the change is already there and when it was made.
Operation Step(const char* name, bool (window::TfmMain::*step)(), const char* what) {
    return OnFile(name, "", std::string(what) + " in FILE unless there (exit 0: there or done)",
                  [step](window::TfmMain& fm, const std::vector<std::string>&) { return (fm.*step)(); });
}

// An upgrade run whose file dialog the argument answers; exit 0 when it
// reached its end with every step done.
Operation Run(const char* name, void (window::TfmMain::*run)(), const char* description) {
    // Accepts zero or one argument, but the lambda ignores its arguments. run returns nothing, so
    // success is read from DatabaseUpdated once run returns.
    Operation op{
        name, "[FILE]", description, 0, 1, [run](window::TfmMain& fm, const std::vector<std::string>&) {
            (fm.*run)();
            return fm.DatabaseUpdated() ? kExitOk : kExitFailed;
        }};
    // Marks the optional argument as the answer to the file dialog that run opens, since it never
    // reaches the lambda.
    op.argumentAnswersFileDialog = true;
    return op;
}

} // namespace

// The lambdas index a[0], a[1] and a[2] in the order of their usage words, so the two have to
// change together.
void RegisterDatabaseOperations(OperationTable& table) {
    using window::TfmMain;
    table.push_back(Connect("connectToBaseUser", &TfmMain::connectToBaseUser));
    table.push_back(Connect("connectToBase2", &TfmMain::connectToBase2));
    table.push_back(OnFile(
        "CreateNewTable", "TABLE COLUMNS SELECT",
        "create TABLE (COLUMNS: its column definitions) in FILE unless \"Select SELECT from "
        "TABLE\" opens (exit 0: created)",
        [](TfmMain& fm, const std::vector<std::string>& a) { return fm.CreateNewTable(a[0], a[1], a[2]); }));
    table.push_back(OnFile(
        "AddColumn", "TABLE COLUMN TYPE",
        "add COLUMN of TYPE to TABLE in FILE unless it is there (exit 0: there or added)",
        [](TfmMain& fm, const std::vector<std::string>& a) { return fm.AddColumn(a[0], a[1], a[2]); }));
    table.push_back(Step("CreateTableSpravka", &TfmMain::CreateTableSpravka,
                         "create the table spravka with its three rows"));
    table.push_back(Step("CreateTableGrafikVojdenija", &TfmMain::CreateTableGrafikVojdenija,
                         "create the table GrafikVojdenija"));
    table.push_back(Step("AddColumnGrafikHours", &TfmMain::AddColumnGrafikHours,
                         "add check_1..check_8 to grafik_hours (check_1 true)"));
    table.push_back(Step("AddColumnGruppa", &TfmMain::AddColumnGruppa, "add grafik_hours_id to gruppa (-1)"));
    table.push_back(Step("AddColumnStudent", &TfmMain::AddColumnStudent,
                         "add student_del_date, student_doc_kod, student_live_stroenie to student"));
    table.push_back(Step("AddColumnTeach_obj", &TfmMain::AddColumnTeach_obj,
                         "add teach_drive (true for driving) and teach_crypt to teach_obj"));
    table.push_back(OnFile("modify_stroenie", "", "make student_live_stroenie of FILE a VARCHAR(100)",
                           [](TfmMain& fm, const std::vector<std::string>&) {
                               // modify_stroenie returns nothing, so this operation exits kExitOk
                               // whenever FILE opened.
                               fm.modify_stroenie();
                               return true;
                           }));
    table.push_back(
        Run("UpdateBase_AD", &TfmMain::UpdateBase_AD,
            "upgrade a copy of FILE in out/ and append its cars and teachers to out/MainBase.accdb"));
    table.push_back(Run("UpdateBase", &TfmMain::UpdateBase,
                        "upgrade the driving-school database the registry records (else FILE) in place"));
}

} // namespace app
