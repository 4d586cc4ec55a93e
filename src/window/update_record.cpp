/*
 * Copies one run of the program into the update log: the constructor writes a header with the
 * program version, the start mode and the installation root from the registry, then registers with
 * ListBox1 so each added line is written as it appears. Finish writes the outcome; the destructor
 * writes an interrupted outcome when Finish never ran. Without an update log nothing is registered
 * or written.
 */
#include "window/update_record.h"

#include "platform/registry.h"
#include "platform/update_log.h"

#include "window/TfmMain.h"
#include "window/installation_root.h"

namespace window {

UpdateRecord::UpdateRecord(TfmMain& fm, const std::string& mode) : fm_(fm) {
    platform::UpdateLog* log = fm_.Env().updateLog;
    if (!log)
        return;
    // Kept when the record is missing or reading it throws.
    std::string root = "не определён";
    try {
        const std::string path =
            fm_.Env().registry->Open()->ReadString("vus_dorvet", "ProgrammPath", "false");
        if (path != "false")
            root = InstallationRoot(path);
    } catch (const std::exception&) {
        // An unreadable record is the run's own business; the header says no root.
    }
    log->BeginRun("update_3_6 " + std::string(TDM().Programm_version()) + ", " + mode,
                  {"Каталог установки: " + root});
    fm_.ListBox1.AddListener(this);
}

UpdateRecord::~UpdateRecord() {
    if (fm_.Env().updateLog)
        fm_.ListBox1.RemoveListener(this);
    if (!finished_)
        Finish("Итог: работа программы прервана");
}

void UpdateRecord::LinesAdded(size_t first, size_t count) {
    platform::UpdateLog* log = fm_.Env().updateLog;
    for (size_t i = first; i < first + count; ++i)
        log->Line(fm_.ListBox1.Items()[i]);
    if (!reported_ && !log->Error().empty()) {
        reported_ = true;
        fm_.Append("Не удалось записать журнал обновлений " + log->Path() + ": " + log->Error());
    }
}

void UpdateRecord::Finish(const std::string& outcome) {
    finished_ = true;
    if (platform::UpdateLog* log = fm_.Env().updateLog)
        log->EndRun(outcome);
}

std::string UpdateRecord::OutcomeOf(const TfmMain& fm) {
    if (fm.UpdateCompleted())
        return "Итог: обновление выполнено";
    if (fm.UpdateAttempted())
        return "Итог: обновление не выполнено";
    return "Итог: обновление не запускалось";
}

} // namespace window
