/*
 * Shows the TfmAbout model as a Win32 window: three static labels and a push button in an owned,
 * fixed-size window centred on the work area. The constructor creates the window first, then reads
 * its DPI, builds the fonts and lays out, since each step needs the one before. Subscriptions
 * carry model changes back: each label resets its text and relays out, and Sync shows, hides or
 * raises the window. Handle sends button clicks and close requests to the model.
 */
#include "win32/about_window.h"

namespace win32view {

namespace {

constexpr wchar_t kClassName[] = L"TfmAbout";
// No thick frame, minimize or maximize box, so the size stays the scaled design size.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
// Client size in design units, scaled by Scale for the window's DPI.
constexpr int kClientWidth = 402;
constexpr int kClientHeight = 137;

} // namespace

AboutWindow::AboutWindow(window::TfmAbout& about, Win32Port& port) : about_(about) {
    RegisterWindowClass(kClassName, &WindowProcOf<AboutWindow>);

    // Owned by the main window: it stays above it and goes with it.
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, W(about_.Caption).c_str(), kStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, port.MainWindow(), nullptr,
                            GetModuleHandleW(nullptr), this);
    // Read from the window once it exists, so a window on a high-DPI monitor starts at that
    // monitor's scale.
    dpi_ = DpiOf(hwnd_);
    MakeFonts();

    label2_ = Label(about_.Label2);
    lblProgrammType_ = Label(about_.lblProgrammType);
    lblUpdateDate_ = Label(about_.lblUpdateDate);
    // The control id travels as the HMENU, so WM_COMMAND reports it in LOWORD(wParam).
    button1_ = CreateWindowExW(0, L"BUTTON", W(about_.Button1.Caption()).c_str(),
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, hwnd_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButton1)),
                               GetModuleHandleW(nullptr), nullptr);
    Layout();

    // The design's client area, centred on the screen.
    RECT r{0, 0, Scale(kClientWidth, dpi_), Scale(kClientHeight, dpi_)};
    // Grows the client rectangle by the caption and borders. Example: with a 1920-wide work area
    // at left 0 and a 420-wide window, the left edge is (1920 - 420) / 2 = 750.
    AdjustWindowRectEx(&r, kStyle, FALSE, WS_EX_CONTROLPARENT);
    const int w = r.right - r.left, h = r.bottom - r.top;
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(hwnd_, nullptr, work.left + ((work.right - work.left) - w) / 2,
                 work.top + ((work.bottom - work.top) - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);

    port.AddKeyboardWindow(hwnd_);
    // Subscribed last, so Sync never runs before every control exists.
    about_.Subscribe([this] { Sync(); });
}

AboutWindow::~AboutWindow() {
    if (hwnd_) {
        // Zeroes the user-data slot before DestroyWindow, so the messages sent during destruction
        // find no pointer there.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void AboutWindow::MakeFonts() {
    // Called again on a DPI change, after dpi_ has been updated.
    tahoma10Bold_.Reset(MakeFont(L"Tahoma", 10, true, dpi_));
    times12_.Reset(MakeFont(L"Times New Roman", 12, false, dpi_));
    times12Bold_.Reset(MakeFont(L"Times New Roman", 12, true, dpi_));
}

HWND AboutWindow::Label(window::Label& model) {
    HWND w = CreateWindowExW(0, L"STATIC", W(model.Caption()).c_str(),
                             WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, hwnd_, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    // Captures the model by reference, so the model must outlive this window; the label's width
    // depends on its text, hence Layout.
    model.Subscribe([this, w, &model] {
        SetWindowTextW(w, W(model.Caption()).c_str());
        Layout();
    });
    return w;
}

// The labels size themselves to their text.
void AboutWindow::Layout() {
    auto fit = [this](HWND w, HFONT font, int x, int y) {
        // The font is set before measuring, because TextExtent sizes the text in that font.
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        // One extra character for the terminating NUL, then trimmed to the count actually copied.
        std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
        const SIZE size = TextExtent(w, font, text);
        SetWindowPos(w, nullptr, Scale(x, dpi_), Scale(y, dpi_), size.cx, size.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    };
    // Labels sit 25 design units apart, each sized to its own text.
    fit(label2_, times12_.Get(), 22, 8);
    fit(lblProgrammType_, times12Bold_.Get(), 22, 33);
    fit(lblUpdateDate_, times12_.Get(), 22, 58);
    SendMessageW(button1_, WM_SETFONT, reinterpret_cast<WPARAM>(tahoma10Bold_.Get()), TRUE);
    SetWindowPos(button1_, nullptr, Scale(264, dpi_), Scale(104, dpi_), Scale(130, dpi_), Scale(25, dpi_),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void AboutWindow::Sync() {
    if (!about_.Visible()) {
        ShowWindow(hwnd_, SW_HIDE);
        return;
    }
    ShowWindow(hwnd_, SW_SHOW);
    // Raises only when the model's count has moved, so a window shown again without a new raise
    // request does not grab the foreground.
    if (about_.RaiseCount() != raised_) {
        raised_ = about_.RaiseCount();
        SetForegroundWindow(hwnd_);
        BringWindowToTop(hwnd_);
    }
}

LRESULT AboutWindow::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kButton1 && HIWORD(wParam) == BN_CLICKED)
            about_.Button1Click();
        return 0;
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // Transparent text with the button-face brush makes static labels take the dialog
        // background and system text colour.
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case 0x02E0: { // WM_DPICHANGED: new fonts and places, the suggested size
        // HIWORD(wParam) is the new vertical DPI, and lParam points to the rectangle Windows
        // suggests for it.
        dpi_ = HIWORD(wParam);
        MakeFonts();
        Layout();
        const auto* r = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE:
        // Not the main window: closing only hides it.
        about_.Close();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

} // namespace win32view
