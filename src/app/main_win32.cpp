// update_3_6.exe: the release 3.6 updater of the driving-school kit, as a
// Windows program with a native window.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <iostream>
#include <streambuf>

#include "app/cli.h"
#include "app/runtime.h"
#include "platform/text.h"
#include "win32/about_window.h"
#include "win32/main_window.h"
#include "win32/win32_port.h"
#include "window/TDM.h"
#include "window/TfmAbout.h"
#include "window/TfmMain.h"
#include "window/handler_guard.h"
#include "window/update_record.h"

namespace {

// A standard stream of the process written through its handle: UTF-8 bytes
// into a pipe or file as they are, wide text into a console.
class HandleBuffer : public std::streambuf {
public:
    explicit HandleBuffer(HANDLE h) : h_(h) {
        DWORD mode = 0;
        console_ = GetConsoleMode(h_, &mode) != FALSE;
        setp(buf_, buf_ + sizeof buf_);
    }
    ~HandleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        std::string_view out(pbase(), static_cast<size_t>(pptr() - pbase()));
        if (console_) {
            // Only whole characters reach the console; a cut one waits.
            size_t whole = out.size();
            for (size_t k = 1; k <= 3 && k <= out.size(); ++k) {
                const auto c = static_cast<unsigned char>(out[out.size() - k]);
                if ((c & 0xC0) == 0x80)
                    continue;
                const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (need > k)
                    whole = out.size() - k;
                break;
            }
            const std::wstring w = platform::Widen(out.substr(0, whole));
            DWORD written = 0;
            WriteConsoleW(h_, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
            const std::string rest(out.substr(whole));
            setp(buf_, buf_ + sizeof buf_);
            for (char c : rest)
                sputc(c);
            return 0;
        }
        while (!out.empty()) {
            DWORD written = 0;
            if (!WriteFile(h_, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) || written == 0)
                break;
            out.remove_prefix(written);
        }
        setp(buf_, buf_ + sizeof buf_);
        return 0;
    }

private:
    HANDLE h_;
    bool console_ = false;
    char buf_[4096];
};

// The command line as UTF-8 arguments (without the program's name).
std::vector<std::string> Arguments() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(platform::Narrow(argv[i]));
    LocalFree(argv);
    return args;
}

// The standard handles the process was given, or those of the console it was
// started from: a Windows program has none of its own.
void ConnectStandardHandles() {
    const auto valid = [](DWORD which) {
        HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE;
    };
    if (valid(STD_OUTPUT_HANDLE) && valid(STD_ERROR_HANDLE))
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!valid(STD_OUTPUT_HANDLE))
        SetStdHandle(STD_OUTPUT_HANDLE, CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!valid(STD_ERROR_HANDLE))
        SetStdHandle(STD_ERROR_HANDLE, CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
}

int RunWindow(const std::string& logFile) {
    // 1. The application: common controls (version 6, from the manifest).
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);

    win32view::Win32Port port;
    app::Runtime rt;
    try {
        rt = app::LoadRuntime(logFile);
    } catch (const std::exception& e) {
        port.ShowException(e.what());
        return 1;
    }

    // 2. The release identity.
    window::TDM DM;
    // 3. The main window (its creation handler fills the headline).
    window::TfmMain fmMain(DM, port, rt.env);
    win32view::MainWindow mainWindow(fmMain, port);
    // 4. The about window, hidden.
    window::TfmAbout fmAbout(DM);
    win32view::AboutWindow aboutWindow(fmAbout, port);
    fmMain.fmAbout = &fmAbout;

    // An update that was interrupted is finished before anything else.
    window::UpdateRecord record(fmMain, "окно");
    window::RunHandler(port, [&] { fmMain.RecoverInterruptedUpdate(); });

    // 5. The message loop shows the main window; the show handler runs first,
    // so its dialog comes before the window.
    window::RunHandler(port, [&] { fmMain.FormShow(); });
    mainWindow.ShowMaximized();
    const int code = port.Run();
    record.Finish(window::UpdateRecord::OutcomeOf(fmMain));
    return code;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const app::CommandLine cl = app::ParseCommandLine(Arguments());
    if (cl.mode == app::CommandLine::Mode::Window)
        return RunWindow(cl.logFile);

    ConnectStandardHandles();
    HandleBuffer outBuf(GetStdHandle(STD_OUTPUT_HANDLE));
    HandleBuffer errBuf(GetStdHandle(STD_ERROR_HANDLE));
    std::ostream out(&outBuf);
    std::ostream err(&errBuf);
    // Operations that print through std::cout reach the same handle.
    std::streambuf* const oldCout = std::cout.rdbuf(&outBuf);
    const int code = app::RunWithoutWindow(cl, out, err);
    out.flush();
    err.flush();
    std::cout.rdbuf(oldCout);
    return code;
}
