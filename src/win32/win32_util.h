// Small helpers of the Win32 view: texts, fonts and scaling to the screen's
// resolution (the window is laid out in pixels at 96 dpi).
#pragma once

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace win32view {

inline std::wstring W(const std::string& utf8) {
    return platform::Widen(utf8);
}

// A length in pixels at 96 dpi, at `dpi`.
inline int Scale(int px, UINT dpi) {
    return MulDiv(px, static_cast<int>(dpi), 96);
}

// The resolution of a window's screen (the system's before it has one).
UINT DpiOf(HWND hwnd);

// A font of `points` at `dpi`; the caller owns it.
HFONT MakeFont(const wchar_t* face, int points, bool bold, UINT dpi);

// A font handle released with the object that holds it.
class Font {
public:
    Font() = default;
    ~Font() { Reset(nullptr); }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    void Reset(HFONT f) {
        if (font_)
            DeleteObject(font_);
        font_ = f;
    }
    HFONT Get() const { return font_; }

private:
    HFONT font_ = nullptr;
};

// Registers a top-level window class of the program (its icon, the arrow,
// the button-face background) once.
void RegisterWindowClass(const wchar_t* name, WNDPROC proc);

// The window procedure of a view class T: the T passed to CreateWindowExW as
// its creation parameter receives every message through T::Handle from
// WM_NCCREATE on; before that, and once T has let go, Windows' own handling.
template <typename T> LRESULT CALLBACK WindowProcOf(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->Handle(msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The size a static text needs in `font`.
SIZE TextExtent(HWND hwnd, HFONT font, const std::wstring& text);

} // namespace win32view
