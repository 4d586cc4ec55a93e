/*
 * Implements the application port on Win32 with MessageBoxW boxes, a modal password dialog from
 * the resources, the open-file dialog, and the thread's message queue. Run and ProcessMessages
 * both send each message through Dispatch, which first lets the registered keyboard windows take
 * it through IsDialogMessageW. main_, set by SetMainWindow, owns the system box and the dialogs
 * and receives the posted messages and the close request.
 */
#include "win32/win32_port.h"

#include <commdlg.h>

#include "platform/paths.h"
#include "win32/win32_util.h"

namespace win32view {

namespace {

// Widens both texts and returns MessageBoxW's button id, or 0 when the box fails.
int Box(HWND owner, const std::string& text, const std::string& caption, unsigned flags) {
    return MessageBoxW(owner, W(text).c_str(), W(caption).c_str(), flags);
}

std::wstring Title() {
    return W(platform::ExecutableTitle());
}

// The password prompt: its texts are set here, the layout is the resource's.
struct PasswordPrompt {
    std::wstring prompt;
    std::wstring entered;
    bool ok = false;

    static INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
        // DWLP_USER holds nothing until WM_INITDIALOG stores the prompt; the cases below use self
        // only after that.
        auto* self = reinterpret_cast<PasswordPrompt*>(GetWindowLongPtrW(dlg, DWLP_USER));
        switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dlg, DWLP_USER, lParam);
            self = reinterpret_cast<PasswordPrompt*>(lParam);
            SetWindowTextW(dlg, Title().c_str());
            SetDlgItemTextW(dlg, kPasswordPromptId, self->prompt.c_str());
            SetDlgItemTextW(dlg, IDOK, L"ОК");
            SetDlgItemTextW(dlg, IDCANCEL, L"Отмена");
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                HWND edit = GetDlgItem(dlg, kPasswordEditId);
                // One extra character for the terminating NUL; the resize then cuts the string to
                // the count actually copied.
                std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
                text.resize(
                    static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
                self->entered = std::move(text);
                self->ok = true;
                // The edit control's copy of the password goes at once.
                SetWindowTextW(edit, L"");
                EndDialog(dlg, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dlg, IDCANCEL);
                return TRUE;
            }
            break;
        default:
            break;
        }
        // FALSE leaves the message to the dialog manager's default handling.
        return FALSE;
    }
};

} // namespace

int Win32Port::Run() {
    MSG msg;
    for (;;) {
        // GetMessageW returns 0 for WM_QUIT, giving its exit code, and -1 on failure, which ends
        // the loop with 1.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(msg.wParam);
        if (got < 0)
            return 1;
        Dispatch(msg);
    }
}

void Win32Port::Dispatch(MSG& msg) {
    for (HWND w : keyboard_) {
        // Only a visible keyboard window that is the message's target or its ancestor is asked. A
        // message that IsDialogMessageW consumes is not translated or dispatched again.
        if (w && IsWindowVisible(w) && (msg.hwnd == w || IsChild(w, msg.hwnd)) && IsDialogMessageW(w, &msg))
            return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

// The application message box: modal to every window of the application.
int Win32Port::AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    // With no owner, MB_TASKMODAL disables the thread's top-level windows while the box is open.
    return Box(nullptr, text, caption, flags | MB_TASKMODAL);
}

void Win32Port::ShowMessage(const std::string& text) {
    Box(nullptr, text, platform::ExecutableTitle(), MB_OK | MB_TASKMODAL);
}

// The system message box owned by the application's window.
int Win32Port::SystemMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return Box(main_, text, caption, flags);
}

void Win32Port::ShowException(const std::string& message) {
    Box(nullptr, message, platform::ExecutableTitle(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void Win32Port::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The WM_QUIT taken here is posted again, so the GetMessageW loop of Run still sees it
        // once the long work returns.
        if (msg.message == WM_QUIT) {
            // For the loop that runs once the work has returned.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        Dispatch(msg);
    }
}

void Win32Port::PostMessage(const window::WindowMessage& m) {
    ::PostMessageW(main_, m.msg, static_cast<WPARAM>(m.wParam), static_cast<LPARAM>(m.lParam));
}

window::FailureChoice Win32Port::AskFileFailure(const std::string& fileName, const std::string& error) {
    switch (Box(nullptr, fileName + "\n\n" + error, platform::ExecutableTitle(),
                MB_ABORTRETRYIGNORE | MB_ICONWARNING | MB_TASKMODAL)) {
    case IDRETRY:
        return window::FailureChoice::Retry;
    case IDIGNORE:
        return window::FailureChoice::Ignore;
    default:
        return window::FailureChoice::Abort;
    }
}

std::optional<std::string> Win32Port::AskPassword(const std::string& fileName) {
    PasswordPrompt prompt;
    prompt.prompt = W("Введите пароль для " + fileName + ":");
    const INT_PTR rc = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kPasswordDialogId), main_,
                                       &PasswordPrompt::Proc, reinterpret_cast<LPARAM>(&prompt));
    std::optional<std::string> out;
    // A password is returned only when the dialog ended with OK and the procedure stored the
    // entered text.
    if (rc == IDOK && prompt.ok)
        out = platform::Narrow(prompt.entered);
    // SecureZeroMemory wipes the wide copy of the password.
    SecureZeroMemory(prompt.entered.data(), prompt.entered.size() * sizeof(wchar_t));
    return out;
}

// For example, "Text|*.txt" becomes "Text\0*.txt\0" followed by the two closing NULs.
std::wstring FileDialogFilter(const std::string& filter) {
    std::wstring out = W(filter);
    for (wchar_t& c : out)
        if (c == L'|')
            c = L'\0';
    out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

std::optional<std::string> Win32Port::OpenFileDialog(const std::string& initialDir, const std::string& filter,
                                                     bool fileMustExist) {
    // A 32768-character buffer; the dialog fails instead of truncating a longer name.
    std::wstring file(32768, L'\0');
    const std::wstring filters = FileDialogFilter(filter);
    const std::wstring dir = W(initialDir);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = main_;
    ofn.lpstrFilter = filter.empty() ? nullptr : filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
    // OFN_NOCHANGEDIR keeps the process's current directory unchanged by the user's browsing.
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER |
                (fileMustExist ? OFN_FILEMUSTEXIST : 0);
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    // The buffer is cut at the first NUL, leaving only the chosen path.
    file.resize(wcslen(file.c_str()));
    return platform::Narrow(file);
}

// Closing is asked of the window as its close box asks it; the window decides
// when the message is handled.
void Win32Port::CloseMainWindow() {
    // Posted instead of sent, so the close is handled by the window's WM_CLOSE case after the
    // caller returns, where FormCloseQuery can still refuse it.
    if (main_)
        ::PostMessageW(main_, WM_CLOSE, 0, 0);
}

} // namespace win32view
