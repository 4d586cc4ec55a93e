// What the window logic needs from the application around it: message boxes
// and dialogs, the message queue. The Qt view answers with real dialogs; the
// command line and the tests answer without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace window {

// Message box flags and answers, with the values of the Windows API.
namespace mb {
inline constexpr unsigned kOk = 0x0;
inline constexpr unsigned kIconExclamation = 0x30;
inline constexpr unsigned kIconError = 0x10;
inline constexpr int kIdOk = 1;
} // namespace mb

enum class FailureChoice { Abort, Retry, Ignore };

struct WindowMessage {
    unsigned msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class ApplicationPort {
public:
    virtual ~ApplicationPort() = default;

    // The application message box: text, caption and flags, modal to the
    // application's windows.
    virtual int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // The plain message dialog: one OK button, the application's title as caption.
    virtual void ShowMessage(const std::string& text) = 0;
    // The system message box owned by the application window.
    virtual int SystemMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // The application's standard report of an error that left an event handler.
    virtual void ShowException(const std::string& message) = 0;

    // Processes every pending window message (repaint, input, posted messages).
    virtual void ProcessMessages() = 0;
    // Puts a message into the main window's queue and returns at once.
    virtual void PostMessage(const WindowMessage& m) = 0;

    // The archive component's own questions.
    virtual FailureChoice AskFileFailure(const std::string& fileName, const std::string& error) = 0;
    virtual std::optional<std::string> AskPassword(const std::string& fileName) = 0;

    // A file-open dialog; nullopt when the user cancels.
    virtual std::optional<std::string> OpenFileDialog(const std::string& initialDir,
                                                      const std::string& filter, bool fileMustExist) = 0;

    // Asks the main window to close (as its close box does).
    virtual void CloseMainWindow() = 0;
};

} // namespace window
