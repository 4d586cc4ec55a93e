/*
 * Appends each run of the updater to a log file, masking secrets and bounding the file's size.
 * BeginRun queues a header. The first Line or Detail then opens the file (Open trims old runs
 * through DropOldRuns and opens for append), writes the queued header and the text, and flushes at
 * once. EndRun writes the outcome only when something was already logged, then closes the file. A
 * failure to open or write is recorded in error_ and turns off writing for the rest of the
 * object's life.
 */
#include "platform/update_log.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::string LocalTimestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    char buf[32];
    // The format fills 19 characters, well inside the 32-byte buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string Reason(int err) {
    return std::generic_category().message(err);
}

} // namespace

UpdateLog::UpdateLog(std::string path, size_t limit) : path_(std::move(path)), limit_(limit) {}

UpdateLog::~UpdateLog() {
    if (file_)
        std::fclose(file_);
}

std::string UpdateLog::DefaultPath() {
    const std::string folder = UserStateFolder();
    return folder.empty() ? std::string() : folder + kPathDelim + "update.log";
}

void UpdateLog::SetSecrets(std::vector<std::string> secrets) {
    secrets_.clear();
    // Empty secrets are dropped, since find would match an empty string at every position.
    for (auto& s : secrets)
        if (!s.empty())
            secrets_.push_back(std::move(s));
}

std::string UpdateLog::Masked(std::string_view text) const {
    std::string out(text);
    for (const auto& secret : secrets_) {
        // After a replacement the search resumes 8 bytes on, past the inserted mask, so the mask
        // itself is never searched again.
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 8))
            out.replace(at, secret.size(), "********");
    }
    return out;
}

void UpdateLog::BeginRun(std::string title, std::vector<std::string> header) {
    pendingHeader_.clear();
    pendingHeader_.push_back(std::string(kRunMark) + LocalTimestamp() + " " + title);
    for (auto& h : header)
        pendingHeader_.push_back(std::move(h));
    // started_ enables Write. Nothing reaches the file until the first line, so the header stays
    // queued until then.
    started_ = true;
}

// Keeps the newest runs that fit in three quarters of the bound, so the file
// is not rewritten at every run once it is full.
void UpdateLog::DropOldRuns() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(ToFsPath(path_), ec);
    // A missing file, or one within the bound, is left alone.
    if (ec || size <= limit_)
        return;
    std::ifstream in(ToFsPath(path_), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error leaves the file as it is.
    if (!in.good() && !in.eof())
        return;
    // Example: with the default bound of 1,048,576 bytes, keep is 786,432.
    const size_t keep = limit_ / 4 * 3;
    size_t cut = std::string::npos;
    // Walks line starts only. The first run mark whose tail, from there to the end, fits in keep
    // becomes the cut, so whole runs survive and the oldest go. If no run fits, cut stays npos and
    // the file is emptied.
    for (size_t at = 0; at < text.size();) {
        const bool runStart = text.compare(at, kRunMark.size(), kRunMark) == 0;
        if (runStart && text.size() - at <= keep) {
            cut = at;
            break;
        }
        const auto nl = text.find('\n', at);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    try {
        WriteFileReplacing(path_, cut == std::string::npos ? std::string_view()
                                                           : std::string_view(text).substr(cut));
    } catch (const std::exception& e) {
        error_ = e.what();
    }
}

bool UpdateLog::Open() {
    if (file_)
        return true;
    if (failed_)
        return false;
    // Set before any attempt, so a failure here makes every later call return false without
    // retrying.
    failed_ = true; // until it works
    if (path_.empty()) {
        error_ = "нет папки для журнала обновлений";
        return false;
    }
    const auto fsPath = ToFsPath(path_);
    std::error_code ec;
    if (fsPath.has_parent_path())
        std::filesystem::create_directories(fsPath.parent_path(), ec);
    // Trimming runs before the file is opened for append, since WriteFileReplacing rewrites the
    // whole file.
    DropOldRuns();
    errno = 0;
#ifdef _WIN32
    file_ = _wfopen(fsPath.c_str(), L"ab");
#else
    file_ = std::fopen(fsPath.c_str(), "ab");
#endif
    if (!file_) {
        // errno was cleared beforehand so that a stale value is not reported; EIO is used when
        // fopen leaves it at 0.
        error_ = Reason(errno ? errno : EIO);
        return false;
    }
    failed_ = false;
    return true;
}

void UpdateLog::Write(std::string_view text, std::string_view indent) {
    if (!started_ || !Open())
        return;
    std::string out;
    // The queued header goes out once, ahead of the run's first text.
    for (auto& h : pendingHeader_)
        out += Masked(h) + "\n";
    pendingHeader_.clear();
    // A text with line breaks of its own becomes several lines.
    const std::string masked = Masked(text);
    size_t start = 0;
    for (;;) {
        const auto end = masked.find_first_of("\r\n", start);
        out += indent;
        out += masked.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += '\n';
        if (end == std::string::npos)
            break;
        // A CRLF pair counts as one break, and a break at the very end adds no empty line.
        // Example: "a\r\nb\n" gives the lines "a" and "b".
        start = masked.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        if (start >= masked.size())
            break;
    }
    // Flushing after each write keeps what was logged if the process is killed. On failure the
    // file is closed and writing stops for good.
    if (std::fwrite(out.data(), 1, out.size(), file_) != out.size() || std::fflush(file_) != 0) {
        error_ = Reason(errno ? errno : EIO);
        std::fclose(file_);
        file_ = nullptr;
        failed_ = true;
    }
}

void UpdateLog::Line(std::string_view text) {
    Write(text, "");
}

void UpdateLog::Detail(std::string_view text) {
    Write(text, "    ");
}

void UpdateLog::EndRun(std::string_view outcome) {
    // An empty pendingHeader_ means the header was already written. A run that logged nothing
    // therefore leaves no trace, not even its outcome.
    if (started_ && pendingHeader_.empty())
        Write(outcome, "");
    started_ = false;
    pendingHeader_.clear();
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace platform
