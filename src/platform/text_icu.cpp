/*
 * Case-insensitive matching, case folding and code-page conversion built on ICU. FoldedCodePoints
 * decodes UTF-8 into code points, folds each with simple case folding and tags it with its byte
 * span. ReplaceAllIgnoreCase, EqualsIgnoreCase and FoldCase therefore compare folded values, while
 * unmatched text is copied from the original bytes. Code pages go through an ICU converter opened
 * by OpenCodePage. Both code-page functions pass through UTF-16 by way of Utf8ToUtf16 and
 * Utf16ToUtf8. A failed ICU call becomes std::runtime_error.
 */
#include "platform/text.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace platform {

namespace {

// One decoded code point: its folded value and the half-open byte range [begin, end) it occupies
// in the source, so that its original bytes can be copied back unchanged.
struct CodePoint {
    UChar32 folded;
    size_t begin; // byte offset in the UTF-8 text
    size_t end;
};

std::vector<CodePoint> FoldedCodePoints(std::string_view text) {
    std::vector<CodePoint> out;
    // There is at most one code point per byte, so the text's byte length bounds the count.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            c = 0xFFFD; // a broken byte matches nothing but itself
        out.push_back(
            {u_foldCase(c, U_FOLD_CASE_DEFAULT), static_cast<size_t>(start), static_cast<size_t>(i)});
    }
    return out;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Maps a code page number to an ICU converter name: 866 and 437 get the ibm- names, 65001 is
// UTF-8, and any other number becomes windows-N, so 1251 opens windows-1251. A name ICU does not
// know throws.
Converter OpenCodePage(int codePage) {
    std::string name;
    switch (codePage) {
    case 866:
        name = "ibm-866";
        break;
    case 437:
        name = "ibm-437";
        break;
    case 65001:
        name = "UTF-8";
        break;
    default:
        name = "windows-" + std::to_string(codePage);
    }
    UErrorCode err = U_ZERO_ERROR;
    Converter conv(ucnv_open(name.c_str(), &err));
    if (U_FAILURE(err) || !conv)
        throw std::runtime_error("unknown code page " + std::to_string(codePage));
    return conv;
}

} // namespace

std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view what, std::string_view with) {
    if (what.empty())
        return std::string(text);
    auto hay = FoldedCodePoints(text);
    auto needle = FoldedCodePoints(what);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    // Scans left to right over code points. A match consumes the whole needle, so matches never
    // overlap, and unmatched code points keep their original bytes and case. Example: text "Дом
    // дома", what "ДОМ", with "x" gives "x xа".
    while (i < hay.size()) {
        // Near the end fewer than needle.size() code points remain, so no match is possible there.
        bool match = i + needle.size() <= hay.size();
        for (size_t k = 0; match && k < needle.size(); ++k)
            match = hay[i + k].folded == needle[k].folded;
        if (match) {
            out.append(with);
            i += needle.size();
        } else {
            out.append(text.substr(hay[i].begin, hay[i].end - hay[i].begin));
            ++i;
        }
    }
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    auto x = FoldedCodePoints(a);
    auto y = FoldedCodePoints(b);
    // Simple folding maps one code point to one, so texts with different code point counts cannot
    // be equal.
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].folded != y[i].folded)
            return false;
    return true;
}

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const auto& cp : FoldedCodePoints(text)) {
        char buf[4];
        int32_t n = 0;
        // A folded code point takes at most four UTF-8 bytes. A broken sequence comes out as
        // U+FFFD, because FoldedCodePoints substituted it.
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), n, cp.folded);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string DecodeCodePage(std::string_view bytes, int codePage) {
    auto conv = OpenCodePage(codePage);
    // Leaves room for two UTF-16 units per input byte, plus slack; a single-byte code page yields
    // one unit per byte.
    std::u16string u(bytes.size() * 2 + 2, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv.get(), u.data(), static_cast<int32_t>(u.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
    if (U_FAILURE(err))
        throw std::runtime_error("cannot decode text in code page " + std::to_string(codePage));
    // n is the count of UTF-16 units written; the resize drops the unused tail of the buffer.
    u.resize(static_cast<size_t>(n));
    return Utf16ToUtf8(u);
}

std::string EncodeCodePage(std::string_view utf8, int codePage) {
    auto conv = OpenCodePage(codePage);
    std::u16string u = Utf8ToUtf16(utf8);
    // Sized at four output bytes per UTF-16 unit, plus four.
    std::string out(u.size() * 4 + 4, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), u.data(),
                                static_cast<int32_t>(u.size()), &err);
    if (U_FAILURE(err))
        throw std::runtime_error("cannot encode text in code page " + std::to_string(codePage));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    // Each UTF-8 byte yields at most one UTF-16 unit, so size + 1 is enough. Broken sequences are
    // replaced with U+FFFD instead of failing.
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err))
        throw std::runtime_error("invalid UTF-8 text");
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    // A UTF-16 unit yields at most three UTF-8 bytes, and a surrogate pair (two units) yields
    // four, so three per unit plus one suffices. Unpaired surrogates become U+FFFD.
    std::string out(utf16.size() * 3 + 1, '\0');
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, utf16.data(),
                       static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err))
        throw std::runtime_error("invalid UTF-16 text");
    out.resize(static_cast<size_t>(n));
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t len = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    // Stops at the first ill-formed sequence; an empty text is valid.
    while (i < len) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace platform
