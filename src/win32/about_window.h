// The about window drawn with the Windows API's own controls; closing it only
// hides it (TfmAbout decides).
#pragma once

#include <windows.h>

#include "win32/win32_port.h"
#include "win32/win32_util.h"
#include "window/TfmAbout.h"

namespace win32view {

class AboutWindow {
public:
    enum : int { kButton1 = 101 };

    AboutWindow(window::TfmAbout& about, Win32Port& port);
    ~AboutWindow();
    AboutWindow(const AboutWindow&) = delete;
    AboutWindow& operator=(const AboutWindow&) = delete;

    HWND Handle() const { return hwnd_; }

private:
    friend LRESULT CALLBACK WindowProcOf<AboutWindow>(HWND, UINT, WPARAM, LPARAM);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void Sync();
    void MakeFonts();
    void Layout();
    HWND Label(window::Label& model);

    window::TfmAbout& about_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    Font tahoma10Bold_, times12_, times12Bold_;
    HWND label2_ = nullptr, lblProgrammType_ = nullptr, lblUpdateDate_ = nullptr, button1_ = nullptr;
    int raised_ = 0;
};

} // namespace win32view
