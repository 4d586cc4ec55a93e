// A run of the program in the update log (platform/update_log.h): a header
// with what was run and the installation root, every line of the activity
// log as it is added, and the outcome at the end. A log file that cannot be
// written is said once in the activity log; the run goes on.
#pragma once

#include <string>

#include "window/controls.h"

namespace window {

class TfmMain;

class UpdateRecord : public ListBox::Listener {
public:
    // `mode` says how the program was started ("окно", "--silent", ...).
    UpdateRecord(TfmMain& fm, const std::string& mode);
    ~UpdateRecord() override;
    UpdateRecord(const UpdateRecord&) = delete;
    UpdateRecord& operator=(const UpdateRecord&) = delete;

    // The run's last line.
    void Finish(const std::string& outcome);
    // The outcome of a run that offered the update procedure.
    static std::string OutcomeOf(const TfmMain& fm);

    void LinesAdded(size_t first, size_t count) override;
    void LineChanged(size_t) override {}
    void SelectionChanged(int) override {}

private:
    TfmMain& fm_;
    bool reported_ = false;
    bool finished_ = false;
};

} // namespace window
