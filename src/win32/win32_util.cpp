/*
 * Implements the DPI lookup, font creation, class registration and text measurement that
 * win32_util.h declares.
 */
#include "win32/win32_util.h"

#include "win32/win32_port.h"

namespace win32view {

UINT DpiOf(HWND hwnd) {
    // GetDpiForWindow is there from Windows 10 on; looked up, so that older
    // systems fall back on the screen's resolution.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Static, so the lookup runs once per process; it is null where user32 has no such export.
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (hwnd && getDpiForWindow) {
        // A result of 0 counts as failure and falls through to the screen DC.
        if (const UINT dpi = getDpiForWindow(hwnd))
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // Falls back to 96 when the device reports no usable value.
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT MakeFont(const wchar_t* face, int points, bool bold, UINT dpi) {
    // A negative height sets the character height. For 8 pt at 96 dpi, MulDiv(8, 96, 72) rounds
    // 10.67 to 11, giving -11.
    return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                       FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

void RegisterWindowClass(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // An existing class is kept as it is, including its first window procedure.
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &wc))
        return;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kIconId));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus 1 is the documented way to name a system colour as a class brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

SIZE TextExtent(HWND hwnd, HFONT font, const std::wstring& text) {
    SIZE size{0, 0};
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // The previous font is selected back before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size;
}

} // namespace win32view
