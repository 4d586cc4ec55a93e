// The text rules on the Windows API: letter case by LCMapStringEx (the
// invariant locale's lower case, one UTF-16 unit for one), code pages by
// MultiByteToWideChar / WideCharToMultiByte.
#ifdef _WIN32

#include "platform/text.h"

#include <stdexcept>
#include <vector>

#include <windows.h>

namespace platform {

namespace {

// Lower case of every UTF-16 unit; the length never changes, so a position in
// the folded text is the same position in the original.
std::wstring FoldUnits(std::wstring_view text) {
    // An empty text returns early, so LCMapStringEx is never called with a zero length.
    if (text.empty())
        return {};
    std::wstring out(text.size(), L'\0');
    // The invariant locale gives a lower case that does not depend on the user's settings. With
    // LCMAP_LOWERCASE each UTF-16 unit maps to exactly one unit.
    const int n =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()),
                      out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    // Any count other than the input length, including 0 on failure, throws, because callers rely
    // on folded and original positions lining up.
    if (n != static_cast<int>(text.size()))
        throw std::runtime_error("cannot change letter case: " + SystemErrorText(GetLastError()));
    return out;
}

void CheckCodePage(int codePage) {
    // Rejects numbers outside the UINT code page range before asking the system whether the code
    // page is installed.
    if (codePage <= 0 || codePage > 65535 || !IsValidCodePage(static_cast<UINT>(codePage)))
        throw std::runtime_error("unknown code page " + std::to_string(codePage));
}

} // namespace

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty())
        return {};
    // The first call has no buffer and returns the number of UTF-16 units needed; the second call
    // fills a buffer of exactly that size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty())
        return {};
    // Same two-pass sizing as Widen, in the other direction.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // text; that memory is released with LocalFree below.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0) {
        // WinINet keeps the texts of its own codes (12000 and up).
        if (HMODULE wininet = GetModuleHandleW(L"wininet.dll"))
            n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               wininet, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    }
    // n counts the characters of the message, so the wide string takes exactly those.
    std::wstring w = n ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    // Trailing CR, LF and blanks are stripped. A message made only of these, or no message at all,
    // gives the fallback text.
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' '))
        w.pop_back();
    return w.empty() ? "system error " + std::to_string(code) : Narrow(w);
}

std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view what, std::string_view with) {
    if (what.empty())
        return std::string(text);
    // folded keeps hay's length, so index i in folded is the same unit in hay. Matching uses
    // folded and copying uses hay, which keeps the original case.
    const std::wstring hay = Widen(text);
    const std::wstring needle = FoldUnits(Widen(what));
    const std::wstring folded = FoldUnits(hay);
    const std::wstring replacement = Widen(with);
    std::wstring out;
    out.reserve(hay.size());
    size_t i = 0;
    while (i < hay.size()) {
        // compare clips the substring at the end of folded, so a needle running past the end never
        // matches. Example: hay "ABCab" with needle "ab": i=0 matches, i=2 copies 'C', i=3
        // matches, giving replacement, "C", replacement.
        if (folded.compare(i, needle.size(), needle) == 0) {
            out += replacement;
            i += needle.size();
        } else {
            out += hay[i];
            ++i;
        }
    }
    return Narrow(out);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Compares whole folded UTF-16 strings unit by unit, so strings of different unit counts are
    // never equal.
    return FoldUnits(Widen(a)) == FoldUnits(Widen(b));
}

std::string FoldCase(std::string_view text) {
    return Narrow(FoldUnits(Widen(text)));
}

std::string DecodeCodePage(std::string_view bytes, int codePage) {
    CheckCodePage(codePage);
    // An empty input returns early, since MultiByteToWideChar reports 0 for it and that would
    // count as a failure.
    if (bytes.empty())
        return {};
    const auto cp = static_cast<UINT>(codePage);
    const int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // A result of 0 means the bytes could not be converted in this code page.
    if (n <= 0)
        throw std::runtime_error("cannot decode text in code page " + std::to_string(codePage));
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return Narrow(out);
}

std::string EncodeCodePage(std::string_view utf8, int codePage) {
    CheckCodePage(codePage);
    const std::wstring wide = Widen(utf8);
    // An empty result after widening returns early, for the same reason as in DecodeCodePage.
    if (wide.empty())
        return {};
    const auto cp = static_cast<UINT>(codePage);
    // No "best fit" (é written as e): a character the code page lacks becomes
    // the substitute character, as with ICU.
    const DWORD flags = cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    // For CP_UTF8 the API requires no flags and a null default character. Other code pages get the
    // substitute byte for characters they cannot represent.
    const char* substitute = cp == CP_UTF8 ? nullptr : "\x1A";
    const int n = WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      substitute, nullptr);
    if (n <= 0)
        throw std::runtime_error("cannot encode text in code page " + std::to_string(codePage));
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n, substitute,
                        nullptr);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    const std::wstring w = Widen(utf8);
    // wchar_t is 16-bit on Windows, so each unit copies over to char16_t unchanged.
    return std::u16string(w.begin(), w.end());
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    return Narrow(std::wstring(utf16.begin(), utf16.end()));
}

bool IsValidUtf8(std::string_view bytes) {
    if (bytes.empty())
        return true;
    // MB_ERR_INVALID_CHARS makes the sizing call return 0 on any invalid sequence. Empty input is
    // checked first because it would also return 0.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                               nullptr, 0) > 0;
}

} // namespace platform

#endif
