// The application port for tests: records every box, answers questions from
// a script, and keeps posted messages in a queue until messages are processed.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "window/app_port.h"

namespace testing_support {

// One record per prompt, in call order. Kinds reuse the fields: a FileFailure keeps the error as
// text and the file name as caption, a Password keeps only the file name as caption, and a
// FileDialog keeps the filter as text, the initial folder as caption and 1 or 0 in flags. The
// defaulted == lets a test compare whole records.
struct BoxRecord {
    enum Kind { App, Plain, System, Exception, FileFailure, Password, FileDialog } kind;
    std::string text;
    std::string caption;
    unsigned flags = 0;
    bool operator==(const BoxRecord&) const = default;
};

class HeadlessPort : public window::ApplicationPort {
public:
    std::vector<BoxRecord> boxes;
    int processMessagesCalls = 0;
    int closeRequests = 0;
    std::deque<window::WindowMessage> queue;
    std::function<void(const window::WindowMessage&)> target;
    // Called on every ProcessMessages, e.g. to click a button mid-operation.
    std::function<void()> onProcessMessages;

    // Each question consumes the front answer of its own queue; once a queue runs out, every
    // further question gets the answer noted beside it.
    std::deque<window::FailureChoice> failureAnswers;         // empty: Abort
    std::deque<std::optional<std::string>> passwordAnswers;   // empty: cancel
    std::deque<std::optional<std::string>> fileDialogAnswers; // empty: cancel
    bool fileDialogFails = false;                             // the dialog raises an error

    // Always answers OK, whatever the flags ask for, so code that branches on the answer takes its
    // OK path.
    int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        boxes.push_back({BoxRecord::App, text, caption, flags});
        return window::mb::kIdOk;
    }
    void ShowMessage(const std::string& text) override { boxes.push_back({BoxRecord::Plain, text, "", 0}); }
    int SystemMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        boxes.push_back({BoxRecord::System, text, caption, flags});
        return window::mb::kIdOk;
    }
    void ShowException(const std::string& message) override {
        boxes.push_back({BoxRecord::Exception, message, "", 0});
    }
    // The hook runs before the queue is drained, so a message it posts is delivered in this same
    // call. The loop checks emptiness on every turn, so messages that the target posts while
    // handling one are delivered too. With no target, queued messages are dropped.
    void ProcessMessages() override {
        ++processMessagesCalls;
        if (onProcessMessages)
            onProcessMessages();
        while (!queue.empty()) {
            // Copied out before pop_front, which destroys the front element.
            auto m = queue.front();
            queue.pop_front();
            if (target)
                target(m);
        }
    }
    void PostMessage(const window::WindowMessage& m) override { queue.push_back(m); }
    window::FailureChoice AskFileFailure(const std::string& fileName, const std::string& error) override {
        boxes.push_back({BoxRecord::FileFailure, error, fileName, 0});
        if (failureAnswers.empty())
            return window::FailureChoice::Abort;
        auto a = failureAnswers.front();
        failureAnswers.pop_front();
        return a;
    }
    // A queued nullopt cancels just as an empty queue does.
    std::optional<std::string> AskPassword(const std::string& fileName) override {
        boxes.push_back({BoxRecord::Password, "", fileName, 0});
        if (passwordAnswers.empty())
            return std::nullopt;
        auto a = passwordAnswers.front();
        passwordAnswers.pop_front();
        return a;
    }
    std::optional<std::string> OpenFileDialog(const std::string& initialDir, const std::string& filter,
                                              bool fileMustExist) override {
        // flags: 1 when the dialog accepts existing files only
        boxes.push_back({BoxRecord::FileDialog, filter, initialDir, fileMustExist ? 1u : 0u});
        // The dialog is recorded before it throws, so a test can see that it was attempted.
        if (fileDialogFails)
            throw std::runtime_error("Не удается открыть диалог выбора файла.");
        if (fileDialogAnswers.empty())
            return std::nullopt;
        auto a = fileDialogAnswers.front();
        fileDialogAnswers.pop_front();
        return a;
    }
    // Only counts the request; nothing is closed.
    void CloseMainWindow() override { ++closeRequests; }
};

} // namespace testing_support
