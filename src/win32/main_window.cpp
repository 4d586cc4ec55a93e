/*
 * Renders the control models of TfmMain as native Win32 child controls and sends the user's
 * actions back to them. The constructor registers the class, builds the menu and creates the
 * top-level window with `this` as the creation parameter, so WindowProcOf routes messages to
 * Handle. It then makes the fonts, creates and binds the controls, lays them out, and registers
 * with the list box and the port. Labels, buttons and the progress bar subscribe closures that
 * copy model state into their controls, and the log list follows the ListBox listener calls.
 * Clicks, menu choices, WM_PROGRESS and closing reach the model through window::RunHandler, and
 * all geometry is in 96-dpi pixels scaled by dpi_.
 */
#include "win32/main_window.h"

#include <commctrl.h>

#include <algorithm>

#include "window/handler_guard.h"

namespace win32view {

namespace {

// RegisterWindowClass registers this name only once, so a second MainWindow reuses the class and
// its procedure.
constexpr wchar_t kClassName[] = L"TfmMain";
// Text colours chosen per label in WM_CTLCOLORSTATIC.
constexpr COLORREF kNavy = RGB(0, 0, 128);
constexpr COLORREF kUpdateColour = RGB(126, 56, 23);

// Design geometry at 96 dpi.
constexpr int kClientWidth = 869;
// Every constant here passes through Scale(px, dpi_); for example, kPanel1Width 366 at 144 dpi
// gives MulDiv(366, 144, 96) = 549.
constexpr int kClientHeight = 429;
constexpr int kPanel1Width = 366;
constexpr int kPanel3Height = 35;
constexpr int kLabelHeight = 19;
constexpr int kItemHeight = 13;

// Model captions are UTF-8, so they are widened for the wide-character API.
void SetText(HWND w, const std::string& utf8) {
    SetWindowTextW(w, W(utf8).c_str());
}

} // namespace

// The order matters: hwnd_ must exist before DpiOf, the fonts before CreateControls (Child sends
// tahoma8_), and the controls before Layout and the listener calls.
MainWindow::MainWindow(window::TfmMain& fm, Win32Port& port) : fm_(fm), port_(port) {
    RegisterWindowClass(kClassName, &WindowProcOf<MainWindow>);

    // The two item ids arrive as WM_COMMAND with a notification code of 0, the same value as
    // BN_CLICKED.
    HMENU menu = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kN6, L"Выход");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"Файл");
    HMENU about = CreatePopupMenu();
    AppendMenuW(about, MF_STRING, kN3, L"О программе");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(about), L"О программе");

    // WindowProcOf stores `this` and sets hwnd_ during WM_NCCREATE, so messages sent during
    // creation already reach Handle.
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, W(fm_.Caption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, menu, GetModuleHandleW(nullptr), this);
    // Read once the window exists, so GetDpiForWindow can give the DPI of the window's own
    // monitor.
    dpi_ = DpiOf(hwnd_);
    MakeFonts();
    CreateControls();
    Layout();
    fm_.ListBox1.AddListener(this);
    // From here on the port's boxes and dialogs are owned by this window, and PostMessage targets
    // it.
    port_.SetMainWindow(hwnd_);
    // This lets Dispatch pass its keys to IsDialogMessageW, which gives Tab navigation and turns
    // Esc into IDCANCEL.
    port_.AddKeyboardWindow(hwnd_);
}

MainWindow::~MainWindow() {
    // Unregistered first, so the list box no longer calls into this object while it is destroyed.
    fm_.ListBox1.RemoveListener(this);
    if (hwnd_) {
        // With the user data cleared, WindowProcOf sends the destruction messages to
        // DefWindowProcW and not to Handle. When WM_DESTROY has already run, hwnd_ is null and
        // this block is skipped.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

HWND MainWindow::Child(const wchar_t* cls, const std::wstring& text, DWORD style, int id) {
    // Created with zero size because Layout places it. The id is passed as the HMENU so that
    // Control(id) and GetDlgItem can find it.
    HWND w = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                             nullptr);
    // A default font with no redraw; Layout later gives some controls their own font.
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(tahoma8_.Get()), FALSE);
    return w;
}

void MainWindow::MakeFonts() {
    // Font::Reset deletes the previous handle, so the controls must receive the new fonts, which
    // Layout sends.
    tahoma8_.Reset(MakeFont(L"Tahoma", 8, false, dpi_));
    tahoma11Bold_.Reset(MakeFont(L"Tahoma", 11, true, dpi_));
    tahoma12Bold_.Reset(MakeFont(L"Tahoma", 12, true, dpi_));
    times12Bold_.Reset(MakeFont(L"Times New Roman", 12, true, dpi_));
}

void MainWindow::CreateControls() {
    // Created in the tab order: the log first, then the left half.
    Child(L"LISTBOX", L"", WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
          kListBox1);
    Child(L"BUTTON", L"", WS_TABSTOP | BS_PUSHBUTTON, kButton1);
    Child(L"BUTTON", L"", WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE, kButton3);
    Child(PROGRESS_CLASSW, L"", 0, kProgressBar1);
    Child(L"BUTTON", L"", WS_TABSTOP | BS_PUSHBUTTON, kButton2);
    // The labels get id 0 and are reached through their stored handles, not through Control.
    label1_ = Child(L"STATIC", W(fm_.Label1.Caption()), SS_CENTER | SS_NOPREFIX, 0);
    lblProgrammName_ = Child(L"STATIC", W(fm_.lblProgrammName.Caption()), SS_CENTER | SS_NOPREFIX, 0);
    lblUpdate_ = Child(L"STATIC", W(fm_.lblUpdate.Caption()), SS_CENTER | SS_NOPREFIX, 0);
    label5_ = Child(L"STATIC", W(fm_.Label5.Caption()), SS_LEFT | SS_NOPREFIX, 0);

    auto bindLabel = [](HWND w, window::Label& model) {
        // The closure holds the HWND and a reference to the model; each caption change rewrites
        // the static's text.
        model.Subscribe([w, &model] { SetText(w, model.Caption()); });
    };
    bindLabel(label1_, fm_.Label1);
    bindLabel(lblProgrammName_, fm_.lblProgrammName);
    bindLabel(lblUpdate_, fm_.lblUpdate);
    bindLabel(label5_, fm_.Label5);

    BindButton(kButton1, fm_.Button1);
    BindButton(kButton2, fm_.Button2);
    BindButton(kButton3, fm_.Button3);

    HWND bar = Control(kProgressBar1);
    auto syncBar = [bar, &model = fm_.ProgressBar1] {
        // The range is set before the position, so the position is read against the model's
        // current Min and Max.
        SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(model.Min()), static_cast<LPARAM>(model.Max()));
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(model.Position()), 0);
    };
    // Called once now, so the bar shows the model's state before any change is notified.
    syncBar();
    fm_.ProgressBar1.Subscribe(syncBar);

    // Lines already in the log (none at creation, as a rule).
    if (fm_.ListBox1.Count() > 0)
        LinesAdded(0, fm_.ListBox1.Count());
    // Applies the model's current selection; an index of -1 leaves nothing selected.
    SelectionChanged(fm_.ListBox1.ItemIndex());
}

void MainWindow::BindButton(int id, window::Button& model) {
    HWND w = Control(id);
    auto sync = [w, &model] {
        SetText(w, model.Caption());
        EnableWindow(w, model.Enabled());
        // SW_SHOWNA shows the button without activating it, so focus is not taken from the control
        // that has it.
        ShowWindow(w, model.Visible() ? SW_SHOWNA : SW_HIDE);
    };
    sync();
    model.Subscribe(sync);
}

// Runs on WM_SIZE and after a DPI change. The client size is in physical pixels and every design
// value is scaled; at 96 dpi with the 869×429 client, the list box gets x 366, y 35, width 503 and
// height 394.
void MainWindow::Layout() {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const int width = rc.right, height = rc.bottom;
    const auto s = [this](int px) { return Scale(px, dpi_); };
    const int left = s(kPanel1Width);
    auto place = [](HWND w, int x, int y, int cx, int cy) {
        SetWindowPos(w, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    auto font = [](HWND w, HFONT f) { SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE); };

    // Panel1: the two headline labels docked at the top (3 px margins), the
    // exit button docked at the bottom, the rest at the design's places.
    place(label1_, s(3), s(3), left - s(6), s(kLabelHeight));
    // The second label sits 6 px below the first: 3 + 19 + 6 = 28 px from the top.
    place(lblProgrammName_, s(3), s(3 + kLabelHeight + 6), left - s(6), s(kLabelHeight));
    place(lblUpdate_, 0, s(55), s(338), s(kLabelHeight));
    place(Control(kButton3), s(11), s(102), s(344), s(75));
    place(Control(kProgressBar1), s(11), s(183), s(344), s(86));
    place(Control(kButton2), s(88), s(321), s(338), s(27));
    // Anchored to the bottom edge: with a 429 px client at 96 dpi, y = 429 - 5 - 67 = 357.
    place(Control(kButton1), s(10), height - s(5) - s(67), left - s(20), s(67));
    // Panel2: the header strip (Panel3) with Label5, the log below it.
    place(label5_, left + s(14), s(7), std::max(0, width - left - s(14)), s(kLabelHeight));
    place(Control(kListBox1), left, s(kPanel3Height), std::max(0, width - left),
          std::max(0, height - s(kPanel3Height)));

    // The fonts are sent again on every layout so that the controls take the handles recreated by
    // MakeFonts; TRUE redraws them.
    for (HWND w : {label1_, lblProgrammName_, lblUpdate_, label5_})
        font(w, times12Bold_.Get());
    font(Control(kButton3), tahoma12Bold_.Get());
    font(Control(kButton2), tahoma12Bold_.Get());
    font(Control(kButton1), tahoma11Bold_.Get());
    font(Control(kListBox1), tahoma8_.Get());
    // The item height scales with the font, for example 13 at 144 dpi gives MulDiv(13, 144, 96) =
    // 20.
    SendMessageW(Control(kListBox1), LB_SETITEMHEIGHT, 0, s(kItemHeight));
    // Erasing the whole client area removes the old edges before Paint draws them at their new
    // places.
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// The raised edges of the three panels.
void MainWindow::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const int left = Scale(kPanel1Width, dpi_);
    RECT panel1{0, 0, left, rc.bottom};
    RECT panel2{left, 0, rc.right, rc.bottom};
    // Panel3 is the top strip of Panel2, so its edge is drawn over Panel2's top border.
    RECT panel3{left, 0, rc.right, Scale(kPanel3Height, dpi_)};
    for (RECT* r : {&panel1, &panel2, &panel3})
        DrawEdge(dc, r, BDR_RAISEDINNER, BF_RECT);
    EndPaint(hwnd_, &ps);
}

void MainWindow::ShowMaximized() {
    // The restored size is the design's client area, centred on the screen.
    RECT r{0, 0, Scale(kClientWidth, dpi_), Scale(kClientHeight, dpi_)};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int x = work.left + ((work.right - work.left) - w) / 2;
    const int y = work.top + ((work.bottom - work.top) - h) / 2;
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    wp.showCmd = SW_SHOWMAXIMIZED;
    wp.rcNormalPosition = RECT{x, y, x + w, y + h};
    // A single call both shows the window maximised and records the centred rectangle as its
    // restored position.
    SetWindowPlacement(hwnd_, &wp);
    // Paints at once instead of waiting for the queue.
    UpdateWindow(hwnd_);
}

void MainWindow::LinesAdded(size_t first, size_t count) {
    HWND list = Control(kListBox1);
    const auto& items = fm_.ListBox1.Items();
    // Each line is appended at the end because the list box is not sorted, so the models' index i
    // stays list index i. The temporary from W() lives until SendMessageW returns.
    for (size_t i = first; i < first + count; ++i)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(items[i]).c_str()));
}

void MainWindow::LineChanged(size_t index) {
    HWND list = Control(kListBox1);
    const int selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
    // Deleting the item drops its selection, so the selection is saved first and restored when it
    // was on this line.
    SendMessageW(list, LB_DELETESTRING, index, 0);
    SendMessageW(list, LB_INSERTSTRING, index,
                 reinterpret_cast<LPARAM>(W(fm_.ListBox1.Items()[index]).c_str()));
    if (selected == static_cast<int>(index))
        SendMessageW(list, LB_SETCURSEL, index, 0);
}

void MainWindow::SelectionChanged(int index) {
    // Selecting a line scrolls it into view; -1 clears the selection.
    SendMessageW(Control(kListBox1), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void MainWindow::Click(int id) {
    // Ids that are not listed fall to the default case and do nothing.
    window::RunHandler(port_, [this, id] {
        switch (id) {
        case kButton1:
            fm_.Button1Click();
            break;
        case kButton2:
            fm_.Button2Click();
            break;
        case kButton3:
            fm_.Button3Click();
            break;
        case kN6:
            fm_.N6Click();
            break;
        case kN3:
            fm_.N3Click();
            break;
        default:
            break;
        }
    });
}

LRESULT MainWindow::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case window::WM_PROGRESS:
        // Posted messages arrive through the thread's queue like any other.
        window::RunHandler(port_, [&] {
            // The posted message is repacked into a WindowMessage for the model's WndProc.
            fm_.WndProc({msg, static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam)});
        });
        return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // IDCANCEL comes from IsDialogMessageW when Esc is pressed. It acts only while the exit
        // button could itself be clicked.
        if (id == IDCANCEL) {
            // Esc: the exit button is the window's cancel button.
            if (IsWindowEnabled(Control(kButton1)) && IsWindowVisible(Control(kButton1)))
                Click(kButton1);
            return 0;
        }
        // Menu choices and button clicks both carry code 0; list box notifications carry other
        // codes and are not acted on.
        if (HIWORD(wParam) == BN_CLICKED) // also a menu choice
            Click(id);
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        const auto w = reinterpret_cast<HWND>(lParam);
        // The label backgrounds are left transparent, and the returned button-face brush paints
        // the rest, matching the class background.
        SetBkMode(dc, TRANSPARENT);
        if (w == lblProgrammName_ || w == label5_)
            SetTextColor(dc, kNavy);
        else if (w == lblUpdate_)
            SetTextColor(dc, kUpdateColour);
        else
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SIZE:
        Layout();
        return 0;
    case WM_PAINT:
        Paint();
        return 0;
    case 0x02E0: { // WM_DPICHANGED: new fonts and places, the suggested size
        // The new DPI is in HIWORD and lParam points to the suggested window rectangle. The
        // SetWindowPos call may itself send WM_SIZE, and the explicit Layout covers the case where
        // the size does not change.
        dpi_ = HIWORD(wParam);
        MakeFonts();
        const auto* r = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Layout();
        return 0;
    }
    case WM_CLOSE:
        // During the unpacking the window closes only once the file in hand is done.
        if (!fm_.FormCloseQuery())
            return 0;
        // The model's FormClose runs while the window still exists.
        window::RunHandler(port_, [this] { fm_.FormClose(); });
        DestroyWindow(hwnd_);
        return 0;
    case WM_DESTROY:
        // Cleared so that later messages such as WM_NCDESTROY go to DefWindowProcW. The null hwnd_
        // makes the destructor skip DestroyWindow, and PostQuitMessage(0) makes Win32Port::Run
        // return 0.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        port_.SetMainWindow(nullptr);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

} // namespace win32view
