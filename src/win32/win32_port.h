// The application port answered with the system's own dialogs and the
// thread's real message queue: MessageBoxW for the three kinds of message box
// and the abort/retry/ignore question, a dialog of our own for the password,
// GetOpenFileNameW, and PostMessageW / PeekMessageW for posted messages and
// the pumping during long work.
#pragma once

#include <windows.h>

#include <vector>

#include "window/app_port.h"

namespace win32view {

class Win32Port : public window::ApplicationPort {
public:
    // The window that owns the boxes and receives posted messages.
    void SetMainWindow(HWND hwnd) { main_ = hwnd; }
    HWND MainWindow() const { return main_; }
    // Windows whose keys (Tab, Esc, Enter) the dialog manager handles.
    void AddKeyboardWindow(HWND hwnd) { keyboard_.push_back(hwnd); }

    // The message loop; returns the exit code of WM_QUIT.
    int Run();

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
    void CloseMainWindow() override;

private:
    void Dispatch(MSG& msg);

    HWND main_ = nullptr;
    std::vector<HWND> keyboard_;
};

// "Описание|*.ext;*.ext2|..." (the filter of the file dialogs) as
// GetOpenFileNameW takes it: pairs separated by NULs, ending with two.
std::wstring FileDialogFilter(const std::string& filter);

// Resource numbers of update_3_6.rc.
inline constexpr int kIconId = 1;
inline constexpr int kPasswordDialogId = 100;
inline constexpr int kPasswordPromptId = 1001;
inline constexpr int kPasswordEditId = 1002;

} // namespace win32view
