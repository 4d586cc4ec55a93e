// The application port without a window: log lines go to standard output,
// message boxes to standard error as "caption: text", and every question gets
// a fixed answer that changes nothing (abort, cancel).
#pragma once

#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "window/app_port.h"
#include "window/controls.h"

namespace app {

class ConsolePort : public window::ApplicationPort, public window::ListBox::Listener {
public:
    ConsolePort(std::ostream& out, std::ostream& err);

    // Where posted messages are delivered when the queue is processed.
    void SetTarget(std::function<void(const window::WindowMessage&)> target) { target_ = std::move(target); }

    int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    void ShowMessage(const std::string& text) override;
    int SystemMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    void ShowException(const std::string& message) override;
    void ProcessMessages() override;
    void PostMessage(const window::WindowMessage& m) override;
    window::FailureChoice AskFileFailure(const std::string& fileName, const std::string& error) override;
    std::optional<std::string> AskPassword(const std::string& fileName) override;
    std::optional<std::string> OpenFileDialog(const std::string& initialDir, const std::string& filter,
                                              bool fileMustExist) override;
    void CloseMainWindow() override { closeRequested_ = true; }
    // The answer of the next file dialog: a file name, or nullopt to cancel.
    void AnswerFileDialog(std::optional<std::string> answer) { fileAnswer_ = std::move(answer); }
    bool CloseRequested() const { return closeRequested_; }

    // Attach to the log to print it.
    void Watch(const window::ListBox& log) { log_ = &log; }
    void LinesAdded(size_t first, size_t count) override;
    void LineChanged(size_t index) override;
    void SelectionChanged(int) override {}

private:
    void Box(const std::string& caption, const std::string& text);

    std::ostream& out_;
    std::ostream& err_;
    const window::ListBox* log_ = nullptr;
    std::deque<window::WindowMessage> queue_;
    std::function<void(const window::WindowMessage&)> target_;
    bool closeRequested_ = false;
    std::optional<std::string> fileAnswer_;
};

} // namespace app
