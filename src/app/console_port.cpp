/*
 * Implements the windowless port. Every message box and question goes to the error stream as
 * "caption: text" and gets a fixed answer: OK, Abort, no password or a cancelled dialog. Lines of
 * the watched list box go to the output stream. Posted messages wait in a queue until
 * ProcessMessages hands them to the SetTarget callback. A file dialog returns the one answer
 * stored by AnswerFileDialog.
 */
#include "app/console_port.h"

#include <ostream>

#include "platform/paths.h"

namespace app {

ConsolePort::ConsolePort(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void ConsolePort::Box(const std::string& caption, const std::string& text) {
    err_ << caption << ": " << text << std::endl;
}

int ConsolePort::AppMessageBox(const std::string& text, const std::string& caption, unsigned) {
    Box(caption, text);
    return window::mb::kIdOk;
}

void ConsolePort::ShowMessage(const std::string& text) {
    Box(platform::ExecutableTitle(), text);
}

int ConsolePort::SystemMessageBox(const std::string& text, const std::string& caption, unsigned) {
    Box(caption, text);
    return window::mb::kIdOk;
}

void ConsolePort::ShowException(const std::string& message) {
    Box(platform::ExecutableTitle(), message);
}

// Messages posted while one is being delivered join the queue and are delivered in the same call;
// without a target they are discarded.
void ConsolePort::ProcessMessages() {
    while (!queue_.empty()) {
        auto m = queue_.front();
        queue_.pop_front();
        if (target_)
            target_(m);
    }
}

void ConsolePort::PostMessage(const window::WindowMessage& m) {
    queue_.push_back(m);
}

window::FailureChoice ConsolePort::AskFileFailure(const std::string& fileName, const std::string& error) {
    Box(fileName, error + " (прервано)");
    return window::FailureChoice::Abort;
}

std::optional<std::string> ConsolePort::AskPassword(const std::string& fileName) {
    Box(fileName, "пароль архива не подходит к этому файлу (файл пропущен)");
    return std::nullopt;
}

std::optional<std::string> ConsolePort::OpenFileDialog(const std::string& initialDir, const std::string&,
                                                       bool fileMustExist) {
    // The answer is used up: a second dialog in the same run finds none and is cancelled.
    std::optional<std::string> answer = std::move(fileAnswer_);
    fileAnswer_.reset();
    if (!answer) {
        Box("Выбор файла", "файл не выбран (" + initialDir + "): отменено");
        return std::nullopt;
    }
    // The dialog itself refuses a file that is not there when it must exist.
    if (fileMustExist && !platform::FileExists(*answer)) {
        Box("Выбор файла", "нет файла " + *answer + ": отменено");
        return std::nullopt;
    }
    return answer;
}

void ConsolePort::LinesAdded(size_t first, size_t count) {
    if (!log_)
        return;
    // Prints items first through first+count-1 and flushes once per batch; before Watch is called
    // nothing is printed.
    for (size_t i = first; i < first + count; ++i)
        out_ << log_->Items()[i] << '\n';
    out_.flush();
}

// A changed line is printed again as a new line, since earlier output cannot be rewritten.
void ConsolePort::LineChanged(size_t index) {
    if (log_)
        out_ << log_->Items()[index] << std::endl;
}

} // namespace app
