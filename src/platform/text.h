// Text rules of the kit: letter case ignored the way Windows and the Access
// engine ignore it (Cyrillic as well as Latin), and the single-byte code pages
// that old archives and lists are written in. ICU gives them on Linux
// (text_icu.cpp), the Windows API itself on Windows (text_win32.cpp).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every occurrence of `what` in `text` replaced by `with`, letter case ignored.
// Matching is by simple (one-to-one) case folding of code points, so the
// result keeps every character of `text` that is not part of a match.
std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view what, std::string_view with);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The text without the blanks, tabs and line breaks around it.
std::string_view TrimBlanks(std::string_view text);

// Simple case folding of a whole UTF-8 text (lower case for Cyrillic and Latin).
std::string FoldCase(std::string_view text);

// Single-byte code page <-> UTF-8 (866, 1251, 1252, ...). Throws
// std::runtime_error for a code page that is not known.
std::string DecodeCodePage(std::string_view bytes, int codePage);
std::string EncodeCodePage(std::string_view utf8, int codePage);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

bool IsValidUtf8(std::string_view bytes);

#ifdef _WIN32
// UTF-8 <-> the UTF-16 of the Windows API; a broken sequence becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The system's text for an error code of GetLastError (or of WinINet), as
// UTF-8, without the trailing line break; "system error N" when it has none.
std::string SystemErrorText(unsigned long code);
#endif

} // namespace platform
