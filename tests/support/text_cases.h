// The text rules as one table of cases, run against every backend: ICU on
// Linux (tests/platform) and the Windows API under Wine (tests/platform_win).
// Both must give these results; where the two systems would differ in a
// corner no kit name reaches, the table says nothing.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace testing_support {

struct ReplaceCase {
    const char* text;
    const char* what;
    const char* with;
    const char* expected;
};

inline const std::vector<ReplaceCase> kReplaceCases = {
    // The installation root's rules: Cyrillic in any letter case.
    {"D:\\Kit\\ВУС дорвет\\", "ВУС дорвет\\", "", "D:\\Kit\\"},
    {"d:\\kit\\вус ДОРВЕТ\\", "ВУС дорвет\\", "", "d:\\kit\\"},
    {"E:\\Дорвет\\ВУС дорвет\\", "ВУС дорвет\\", "", "E:\\Дорвет\\"},
    {"E:\\ДОРВЕТ\\", "Дорвет\\", "", "E:\\"},
    {"D:\\Kit\\ВУС дорвет", "ВУС дорвет\\", "", "D:\\Kit\\ВУС дорвет"},
    {"ВУС ДОРВЕТ/x/вус дорвет/", "вУс ДоРвЕт/", "", "x/"},
    // Latin, every occurrence, the rest of the text kept as it was.
    {"AbCabc", "ABC", "-", "--"},
    {"xAbCyabcZ", "abc", "[]", "x[]y[]Z"},
    // Ё and ё are one letter apart from Е and е.
    {"Ёлка ёЛКА елка", "ёлка", "е", "е е елка"},
    // Letters of other scripts keep their place.
    {"Ärger ärger", "ÄRGER", "x", "x x"},
    {"abc", "", "x", "abc"},
    {"", "abc", "x", ""},
};

struct EqualsCase {
    const char* a;
    const char* b;
    bool equal;
};

inline const std::vector<EqualsCase> kEqualsCases = {
    {"Дорвет", "дОРВЕТ", true},
    {"Дорвет", "Дорвет1", false},
    {"ВУС дорвет", "вус ДОРВЕТ", true},
    {"Ёж", "ёЖ", true},
    {"Ёж", "Еж", false},
    {"FALSE", "false", true},
    {"MainBase.ACCDB", "mainbase.accdb", true},
    {"", "", true},
    {"a", "", false},
};

struct FoldCase {
    const char* text;
    const char* folded;
};

inline const std::vector<FoldCase> kFoldCases = {
    {"ВУС ДОРВЕТ\\Base", "вус дорвет\\base"},
    {"ЁЛКА", "ёлка"},
    {"ÄÖÜ", "äöü"},
    {"123 _-.", "123 _-."},
};

struct CodePageCase {
    int codePage;
    const char* utf8;
    const char* bytes;
};

inline const std::vector<CodePageCase> kCodePageCases = {
    {866, "Привет", "\x8F\xE0\xA8\xA2\xA5\xE2"},
    {1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
    {866, "ВУС дорвет\\Справка.txt",
     "\x82\x93\x91 \xA4\xAE\xE0\xA2\xA5\xE2\\\x91\xAF\xE0\xA0\xA2\xAA\xA0.txt"},
    {866, "Ёё", "\xF0\xF1"},
    {1251, "Ёё№", "\xA8\xB8\xB9"},
    {1252, "Ärger", "\xC4rger"},
    {437, "Ärger", "\x8Erger"},
    {866, "", ""},
};

// Every case of the tables against the backend the test is linked with.
inline void CheckTextRules() {
    for (const auto& c : kReplaceCases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.what);
        EXPECT_EQ(platform::ReplaceAllIgnoreCase(c.text, c.what, c.with), c.expected);
    }
    for (const auto& c : kEqualsCases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(platform::EqualsIgnoreCase(c.a, c.b), c.equal);
        EXPECT_EQ(platform::EqualsIgnoreCase(c.b, c.a), c.equal);
    }
    for (const auto& c : kFoldCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::FoldCase(c.text), c.folded);
    }
    for (const auto& c : kCodePageCases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + c.utf8);
        EXPECT_EQ(platform::EncodeCodePage(c.utf8, c.codePage), c.bytes);
        EXPECT_EQ(platform::DecodeCodePage(c.bytes, c.codePage), c.utf8);
    }
    // Every byte of the kit's two code pages decodes to a character and back.
    for (int cp : {866, 1251}) {
        std::string all;
        for (int b = 1; b < 256; ++b)
            if (!(cp == 1251 && b == 0x98)) // the one byte 1251 leaves undefined
                all.push_back(static_cast<char>(b));
        const std::string text = platform::DecodeCodePage(all, cp);
        EXPECT_TRUE(platform::IsValidUtf8(text)) << cp;
        EXPECT_EQ(platform::EncodeCodePage(text, cp), all) << cp;
    }
    // A character the code page lacks is not written as a look-alike.
    EXPECT_NE(platform::EncodeCodePage("é", 1251), "e");
    EXPECT_THROW(platform::DecodeCodePage("x", 99999), std::runtime_error);
    EXPECT_THROW(platform::EncodeCodePage("x", 99999), std::runtime_error);
    // UTF-8 and UTF-16 both ways, and what is not UTF-8.
    EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16("Ёлка 𝄞")), "Ёлка 𝄞");
    EXPECT_EQ(platform::Utf8ToUtf16("Ж"), u"Ж");
    EXPECT_TRUE(platform::IsValidUtf8("Привет"));
    EXPECT_FALSE(platform::IsValidUtf8("\xCF\xF0\xE8"));
    EXPECT_FALSE(platform::IsValidUtf8("\xC0\x80"));
}

} // namespace testing_support
