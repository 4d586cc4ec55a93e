// The update log: every run of the updater appends what it did to one file
// per user (UserStateFolder()/update.log, or a file named on the command
// line): a header line with the date, time and what was run, the lines of its
// activity log, the causes behind its failure lines that the window does not
// show, and its outcome. The file keeps the newest runs within a size bound,
// dropping the oldest whole runs first. Each line is written through as it
// comes, so a run that is killed keeps what it logged.
//
// Passwords never reach it: every secret handed to SetSecrets is masked in
// every line.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class UpdateLog {
public:
    static constexpr size_t kDefaultLimit = 1024 * 1024;
    // Every run starts with a line that begins with this.
    static constexpr std::string_view kRunMark = "==== ";

    explicit UpdateLog(std::string path, size_t limit = kDefaultLimit);
    ~UpdateLog();
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    // Texts that must never appear in the file (empty ones are ignored).
    void SetSecrets(std::vector<std::string> secrets);

    // Starts a run: "==== <local date and time> <title>" and the lines of
    // `header` go to the file before its first line. Nothing is written for
    // a run that logs nothing.
    void BeginRun(std::string title, std::vector<std::string> header);
    // One line of the run's activity log.
    void Line(std::string_view text);
    // What lies behind the line before it (a system's error text); indented.
    void Detail(std::string_view text);
    // The run's last line.
    void EndRun(std::string_view outcome);

    const std::string& Path() const { return path_; }
    // Why the file cannot be written; "" while it can.
    const std::string& Error() const { return error_; }

    // The default file: UserStateFolder()/update.log ("" when there is no such folder).
    static std::string DefaultPath();

private:
    void Write(std::string_view text, std::string_view indent);
    bool Open();
    void DropOldRuns();
    std::string Masked(std::string_view text) const;

    std::string path_;
    size_t limit_;
    std::vector<std::string> secrets_;
    std::vector<std::string> pendingHeader_;
    bool started_ = false;
    bool failed_ = false;
    std::string error_;
    std::FILE* file_ = nullptr;
};

} // namespace platform
