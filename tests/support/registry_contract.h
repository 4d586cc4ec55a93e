// The read and write rules every registry backend keeps, as one set of typed
// tests. A test suite instantiates them with its backend:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Hive, RegistryContract, HiveBackend);
//
// A backend is default-constructible, owns a registry of its own that starts
// empty, and offers (all from the store's side, bypassing the code under test):
//   std::unique_ptr<platform::Registry> Make();
//   void PutRaw(const std::string& section, const std::string& name, uint32_t type,
//               const std::vector<uint8_t>& data);   // a value of any type, these exact bytes
//   void PutSection(const std::string& section);    // the section with no values
//   void RefuseWrites(const std::string& section);  // later writes into it fail in the store
// Include this header from one file of a test program only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace testing_support {

// Value types as the registry numbers them.
inline constexpr uint32_t kRegNone = 0, kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4,
                          kRegMultiSz = 7, kRegQword = 11;

// UTF-16LE bytes of a text, as the registry stores string values.
inline std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool withNul = true) {
    // Each code unit is written low byte first, then high byte: u"ab" gives 61 00 62 00, then 00
    // 00 when withNul is set.
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (withNul) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// Read and Write build a fresh registry with Make and open a new key on every call, so each check
// goes through the store rather than through a handle that might cache.
template <class Backend> class RegistryContract : public ::testing::Test {
protected:
    std::string Read(const std::string& section, const std::string& name, const std::string& def = "false") {
        return backend.Make()->Open()->ReadString(section, name, def);
    }
    void Write(const std::string& section, const std::string& name, const std::string& value) {
        backend.Make()->Open()->WriteString(section, name, value);
    }
    // A new fixture object, and with it a new empty backend, is made for every test.
    Backend backend;
};

TYPED_TEST_SUITE_P(RegistryContract);

struct StoredValueCase {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    std::optional<std::string> text; // nullopt: reading raises
};

// Every value is stored before any is read, so each read must pick its own name out of a full
// section. Traced through the cases: EmbeddedNul stops at the first NUL, giving "first";
// HalfCharacter has 5 bytes, so the odd last byte is dropped, giving "ab"; a value with no data
// reads as "" whatever its type; a non-string type with data raises.
TYPED_TEST_P(RegistryContract, StoredValuesReadByTheirType) {
    const std::vector<StoredValueCase> cases = {
        {"Path", kRegSz, Utf16Bytes(u"C:\\Kit\\ВУС дорвет\\"), "C:\\Kit\\ВУС дорвет\\"},
        {"EmptyText", kRegSz, Utf16Bytes(u""), ""},
        {"FalseText", kRegSz, Utf16Bytes(u"false"), "false"},
        {"UpperFalse", kRegSz, Utf16Bytes(u"FALSE"), "FALSE"},
        {"Expandable", kRegExpandSz, Utf16Bytes(u"%TMP%\\kit"), "%TMP%\\kit"},
        {"EmbeddedNul", kRegSz, Utf16Bytes(std::u16string_view(u"first\0second", 12)), "first"},
        {"NoTerminator", kRegSz, Utf16Bytes(u"abc", false), "abc"},
        {"HalfCharacter", kRegSz, {'a', 0, 'b', 0, 'c'}, "ab"},
        {"NoDataString", kRegSz, {}, ""},
        {"NoDataNumber", kRegDword, {}, ""},
        {"NoDataBinary", kRegBinary, {}, ""},
        {"Number", kRegDword, {0x10, 0, 0, 0}, std::nullopt},
        {"Binary", kRegBinary, {1, 2, 3}, std::nullopt},
        {"MultiString", kRegMultiSz, Utf16Bytes(std::u16string_view(u"a\0b\0", 4)), std::nullopt},
        {"BigNumber", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"Untyped", kRegNone, {'x', 0}, std::nullopt},
    };
    for (const auto& c : cases)
        this->backend.PutRaw("vus_dorvet", c.name, c.type, c.data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading once with "false" and once with "default" shows the stored text is returned
        // rather than the default.
        if (c.text) {
            EXPECT_EQ(this->Read("vus_dorvet", c.name, "false"), *c.text);
            EXPECT_EQ(this->Read("vus_dorvet", c.name, "default"), *c.text)
                << "a stored value ignores the default";
            continue;
        }
        // try/catch rather than EXPECT_THROW, so the message text, which names the value, can be
        // checked as well.
        try {
            this->Read("vus_dorvet", c.name);
            ADD_FAILURE() << "no error";
        } catch (const platform::RegistryError& e) {
            EXPECT_EQ(std::string(e.what()), "Неверный тип данных значения '" + std::string(c.name) + "'");
        }
    }
}

// The default comes back at every level of absence: no registry at all, an empty section, a
// section without the value, and a missing section.
TYPED_TEST_P(RegistryContract, WhatIsNotStoredReadsAsTheDefault) {
    EXPECT_EQ(this->Read("vus_dorvet", "ProgrammPath", "false"), "false") << "no registry at all";
    EXPECT_EQ(this->Read("vus_dorvet", "MainBasePath", ""), "");
    this->backend.PutSection("VUSBase");
    EXPECT_EQ(this->Read("VUSBase", "ProgrammPath", "false"), "false") << "empty section";
    this->backend.PutRaw("vus_dorvet", "ProgrammVersion", kRegSz, Utf16Bytes(u"3.5"));
    EXPECT_EQ(this->Read("vus_dorvet", "ProgrammPath", "false"), "false") << "section without that value";
    EXPECT_EQ(this->Read("vus_dorvet", "ProgrammType", ""), "");
    EXPECT_EQ(this->Read("SchoolBase", "path", "false"), "false") << "another section missing";
    // A value of another type that is not there cannot raise either.
    this->backend.PutRaw("SchoolBase", "Number", kRegDword, {1, 0, 0, 0});
    EXPECT_EQ(this->Read("SchoolBase", "path", "false"), "false");
}

// Case is ignored for Latin and Cyrillic names alike. The write in mixed case must replace the
// stored value rather than add a second one beside it.
TYPED_TEST_P(RegistryContract, NamesIgnoreLetterCase) {
    this->backend.PutRaw("vus_dorvet", "ProgrammPath", kRegSz, Utf16Bytes(u"D:\\Kit\\"));
    this->backend.PutRaw("VUS_dop", "Путь", kRegSz, Utf16Bytes(u"E:\\"));
    EXPECT_EQ(this->Read("VUS_DORVET", "programmpath"), "D:\\Kit\\");
    EXPECT_EQ(this->Read("vus_dop", "ПУТЬ"), "E:\\");
    this->Write("Vus_Dorvet", "PROGRAMMPATH", "F:\\");
    EXPECT_EQ(this->Read("vus_dorvet", "ProgrammPath"), "F:\\")
        << "a write replaces the value whatever its case";
}

// Every value is written before any is read back. "Long" is 40000 characters plus "end", so a
// truncated store loses the tail that the check compares.
TYPED_TEST_P(RegistryContract, WritesCreateTheSectionAndStoreText) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"ProgrammVersion", "3.6"},
        {"Cyrillic", "D:\\Тавринел\\ВУС дорвет\\ёЁ"},
        {"Empty", ""},
        {"Quotes", "say \"hi\" \\ back\\slash"},
        {"Long", std::string(40000, 'x') + "end"},
    };
    for (const auto& [name, text] : values)
        this->Write("SchoolBase", name, text);
    for (const auto& [name, text] : values) {
        SCOPED_TRACE(name);
        EXPECT_EQ(this->Read("SchoolBase", name, "false"), text);
    }
    EXPECT_EQ(this->Read("SchoolBase", "Empty", "false"), "") << "an empty value is not the default";
    EXPECT_EQ(this->Read("SchoolBase", "path", "false"), "false")
        << "a new section holds only what was written";
}

// The writes replace a string and turn a DWORD into text, while the values left untouched keep
// both their data and their type, as the throwing read of Number shows.
TYPED_TEST_P(RegistryContract, WritesReplaceAndKeepWhatTheyDoNotTouch) {
    this->backend.PutRaw("vus_dorvet", "ProgrammVersion", kRegSz, Utf16Bytes(u"3.7"));
    this->backend.PutRaw("vus_dorvet", "ProgrammPath", kRegSz, Utf16Bytes(u"C:\\Kit\\"));
    this->backend.PutRaw("vus_dorvet", "Number", kRegDword, {0x2a, 0, 0, 0});
    this->backend.PutRaw("vus_dorvet", "Retyped", kRegDword, {1, 0, 0, 0});
    this->backend.PutRaw("VUSBase", "ProgrammPath", kRegExpandSz, Utf16Bytes(u"%ProgramFiles%\\VUS\\"));
    this->Write("vus_dorvet", "ProgrammVersion", "3.6");
    this->Write("vus_dorvet", "Retyped", "text now");
    EXPECT_EQ(this->Read("vus_dorvet", "ProgrammVersion"), "3.6") << "a newer version is overwritten too";
    EXPECT_EQ(this->Read("vus_dorvet", "Retyped"), "text now") << "a value of another type becomes text";
    EXPECT_EQ(this->Read("vus_dorvet", "ProgrammPath"), "C:\\Kit\\");
    EXPECT_THROW(this->Read("vus_dorvet", "Number"), platform::RegistryError)
        << "untouched values keep their type";
    EXPECT_EQ(this->Read("VUSBase", "ProgrammPath"), "%ProgramFiles%\\VUS\\");
}

// The first key reads its own write before it is destroyed. PutRaw then changes the store behind
// the registry object, and a second Open on that same object must see the change, so Open may not
// reuse state from an earlier key.
TYPED_TEST_P(RegistryContract, OneHandleSeesItsOwnWritesAndEachOpenSeesTheRecordAsItIsNow) {
    auto registry = this->backend.Make();
    {
        auto key = registry->Open();
        key->WriteString("vus_dorvet", "ProgrammVersion", "3.6");
        key->WriteString("SchoolBase", "ProgrammVersion", "3.6");
        EXPECT_EQ(key->ReadString("vus_dorvet", "ProgrammVersion", ""), "3.6");
    }
    this->backend.PutRaw("vus_dorvet", "ProgrammPath", kRegSz, Utf16Bytes(u"changed elsewhere"));
    auto key = registry->Open();
    EXPECT_EQ(key->ReadString("vus_dorvet", "ProgrammPath", "false"), "changed elsewhere");
    EXPECT_EQ(key->ReadString("SchoolBase", "ProgrammVersion", ""), "3.6");
}

TYPED_TEST_P(RegistryContract, ARefusedWriteRaisesAndKeepsEarlierWrites) {
    this->Write("vus_dorvet", "ProgrammVersion", "3.6");
    this->backend.RefuseWrites("SchoolBase");
    EXPECT_THROW(this->Write("SchoolBase", "ProgrammVersion", "3.6"), platform::RegistryError);
    EXPECT_EQ(this->Read("vus_dorvet", "ProgrammVersion"), "3.6");
    EXPECT_EQ(this->Read("SchoolBase", "ProgrammVersion", "<none>"), "<none>");
}

// An undone update takes back the values it wrote where there were none.
TYPED_TEST_P(RegistryContract, DeletingAValueLeavesTheRestAndAMissingOneIsNoError) {
    this->backend.PutRaw("SchoolBase", "ProgrammVersion", kRegSz, Utf16Bytes(u"3.6"));
    this->backend.PutRaw("SchoolBase", "path", kRegSz, Utf16Bytes(u"D:\\School\\base.accdb"));
    this->backend.PutRaw("SchoolBase", "Number", kRegDword, {7, 0, 0, 0});
    // All deletes go through one key, which is flushed and released before the reads, so the reads
    // through a fresh registry see what reached the store.
    auto key = this->backend.Make()->Open();
    // Section and value are named in another case than they were stored with, and the value is
    // still deleted.
    key->DeleteValue("schoolbase", "PROGRAMMVERSION");
    key->DeleteValue("SchoolBase", "Number"); // a value of any type
    // Neither a missing value nor a missing section raises.
    key->DeleteValue("SchoolBase", "never there");
    key->DeleteValue("no such section", "ProgrammVersion");
    key->Flush();
    key.reset();
    EXPECT_EQ(this->Read("SchoolBase", "ProgrammVersion", "<none>"), "<none>");
    EXPECT_EQ(this->Read("SchoolBase", "Number", "<none>"), "<none>");
    EXPECT_EQ(this->Read("SchoolBase", "path"), "D:\\School\\base.accdb");
    // (What a refused section then reads as differs by backend: see the refused write above.)
    this->backend.RefuseWrites("SchoolBase");
    // Deleting from a refused section raises, like writing to it.
    EXPECT_THROW(this->backend.Make()->Open()->DeleteValue("SchoolBase", "path"), platform::RegistryError);
}

// Each TYPED_TEST_P above is named here; a suite that instantiates RegistryContract runs these
// eight tests against its own backend.
REGISTER_TYPED_TEST_SUITE_P(RegistryContract, StoredValuesReadByTheirType, WhatIsNotStoredReadsAsTheDefault,
                            NamesIgnoreLetterCase, WritesCreateTheSectionAndStoreText,
                            WritesReplaceAndKeepWhatTheyDoNotTouch,
                            OneHandleSeesItsOwnWritesAndEachOpenSeesTheRecordAsItIsNow,
                            ARefusedWriteRaisesAndKeepsEarlierWrites,
                            DeletingAValueLeavesTheRestAndAMissingOneIsNoError);

} // namespace testing_support
