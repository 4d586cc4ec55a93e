// The main window drawn with the Windows API's own controls. It renders the
// control models of TfmMain and forwards clicks, keys, menu choices, posted
// messages and closing to it; no behaviour lives here.
#pragma once

#include <windows.h>

#include "win32/win32_port.h"
#include "win32/win32_util.h"
#include "window/TfmMain.h"

namespace win32view {

class MainWindow : public window::ListBox::Listener {
public:
    // Control identifiers (WM_COMMAND).
    enum : int { kButton1 = 101, kButton2, kButton3, kListBox1, kProgressBar1, kN6 = 201, kN3 };

    MainWindow(window::TfmMain& fm, Win32Port& port);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND Handle() const { return hwnd_; }
    HWND Control(int id) const { return GetDlgItem(hwnd_, id); }

    // Shows the window maximised; restored, it has the design's size, centred.
    void ShowMaximized();

    void LinesAdded(size_t first, size_t count) override;
    void LineChanged(size_t index) override;
    void SelectionChanged(int index) override;

private:
    friend LRESULT CALLBACK WindowProcOf<MainWindow>(HWND, UINT, WPARAM, LPARAM);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    void BindButton(int id, window::Button& model);
    void MakeFonts();
    void Layout();
    void Paint();
    void Click(int id);
    HWND Child(const wchar_t* cls, const std::wstring& text, DWORD style, int id);

    window::TfmMain& fm_;
    Win32Port& port_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    Font tahoma8_, tahoma11Bold_, tahoma12Bold_, times12Bold_;
    HWND label1_ = nullptr, lblProgrammName_ = nullptr, lblUpdate_ = nullptr, label5_ = nullptr;
};

} // namespace win32view
