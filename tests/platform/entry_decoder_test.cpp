// The entry decoder's two ways (whole entry in memory, stream) against data
// made by zlib and by real archivers: both give the same data, or the same
// failure in the archive's words, for every case. Built for Linux and, with
// the archives made before the tests, for Windows under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "platform/entry_decoder.h"
#include "platform/zip_crypto.h"
#include "support/archives.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "platform_win/win_fixtures.h"
#endif

using platform::EntryDataError;
using platform::EntryFormat;
using platform::kMethodDeflated;
using platform::kMethodStored;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(size_t n) {
    static const char* words[] = {"курсант ", "экзамен ", "вождение\r\n", "категория B ", "2021 "};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < n)
        s += words[rng() % std::size(words)];
    return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes Noise(size_t n) {
    std::mt19937 rng(11);
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<uint8_t>(rng());
    return b;
}

// A raw deflate stream as zlib writes it (what ZIP entries hold).
Bytes Deflate(const Bytes& data, int level = Z_DEFAULT_COMPRESSION, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    return out;
}

uint32_t Crc(const Bytes& data) {
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// What a way made of an entry: its data and CRC verdict, or its error text.
struct Outcome {
    std::optional<Bytes> data;
    bool crcMatches = false;
    std::string error;
};

// One buffer for every case, left full of other bytes: what a decoder hands
// back must be all its own.
platform::EntryBuffer& DirtyBuffer() {
    static platform::EntryBuffer buffer;
    const size_t n = 2 << 20;
    std::memset(buffer.Prepare(n), 0x5a, n);
    return buffer;
}

Outcome Whole(const Bytes& stored, const EntryFormat& f) {
    Outcome o;
    try {
        platform::WholeEntryDecoder d;
        const auto r = d.Decode(stored, f, DirtyBuffer());
        o.data = Bytes(r.data.begin(), r.data.end());
        o.crcMatches = r.crcMatches;
    } catch (const EntryDataError& e) {
        o.error = e.what();
    }
    return o;
}

// Fed in pieces of `piece` bytes; the sink must never see a piece over 64 KiB
// nor more than the declared size.
Outcome Stream(const Bytes& stored, const EntryFormat& f, size_t piece) {
    Outcome o;
    Bytes data;
    try {
        platform::StreamEntryDecoder d(f, [&](const uint8_t* p, size_t n) {
            EXPECT_GT(n, 0u);
            EXPECT_LE(n, 64u * 1024);
            data.insert(data.end(), p, p + n);
            EXPECT_LE(data.size(), f.size);
        });
        for (size_t at = 0; at < stored.size(); at += piece)
            d.Feed(stored.data() + at, std::min(piece, stored.size() - at));
        o.crcMatches = d.Finish();
        EXPECT_EQ(d.Produced(), data.size());
        o.data = std::move(data);
    } catch (const EntryDataError& e) {
        o.error = e.what();
    }
    return o;
}

// Both ways, the stream fed whole, in odd pieces and byte by byte, must agree
// with the expectation.
void ExpectEveryWay(const Bytes& stored, const EntryFormat& f, const Outcome& expected) {
    std::vector<std::pair<std::string, Outcome>> ways;
    ways.emplace_back("whole", Whole(stored, f));
    for (size_t piece : {stored.size() + 1, size_t{4093}, size_t{1}})
        ways.emplace_back("stream by " + std::to_string(piece), Stream(stored, f, piece));
    for (const auto& [way, got] : ways) {
        SCOPED_TRACE(way);
        EXPECT_EQ(got.error, expected.error);
        ASSERT_EQ(got.data.has_value(), expected.data.has_value());
        if (expected.data) {
            EXPECT_TRUE(*got.data == *expected.data) << "data differs, " << got.data->size() << " bytes";
            EXPECT_EQ(got.crcMatches, expected.crcMatches);
        }
    }
}

const std::string kSizeMismatch = "Размер распакованных данных не совпадает с указанным в архиве";

struct Case {
    const char* name;
    Bytes stored;
    EntryFormat format;
    Outcome expected;
};

Outcome Data(const Bytes& data, bool crcMatches = true) {
    return {data, crcMatches, ""};
}
Outcome Error(const std::string& text) {
    return {std::nullopt, false, text};
}

std::vector<Case> Cases() {
    const Bytes text = Text(300 * 1024);
    const Bytes noise = Noise(100 * 1024);
    const Bytes deflated = Deflate(text);
    const uint64_t size = text.size();
    const uint32_t crc = Crc(text);
    const EntryFormat good{kMethodDeflated, size, crc};

    Bytes cut(deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(deflated.size() / 2));
    Bytes badBlock = deflated;
    badBlock[0] |= 0x06; // block type 3, reserved
    Bytes trailing = deflated;
    trailing.insert(trailing.end(), {0xde, 0xad, 0xbe, 0xef});
    const Bytes empty;

    std::vector<Case> cases = {
        {"zlib default level", deflated, good, Data(text)},
        {"zlib fastest", Deflate(text, 1), good, Data(text)},
        {"zlib best", Deflate(text, 9), good, Data(text)},
        {"zlib Huffman codes only", Deflate(text, 6, Z_HUFFMAN_ONLY), good, Data(text)},
        {"zlib fixed codes", Deflate(text, 6, Z_FIXED), good, Data(text)},
        {"incompressible data in stored blocks",
         Deflate(noise),
         {kMethodDeflated, noise.size(), Crc(noise)},
         Data(noise)},
        {"stored entry", text, {kMethodStored, size, crc}, Data(text)},
        {"empty deflated entry", Deflate(empty), {kMethodDeflated, 0, 0}, Data(empty)},
        {"empty stored entry", empty, {kMethodStored, 0, 0}, Data(empty)},
        {"bytes after the end of the stream", trailing, good, Data(text)},
        {"crc mismatch", deflated, {kMethodDeflated, size, crc ^ 1}, Data(text, false)},
        {"crc mismatch of a stored entry", text, {kMethodStored, size, crc ^ 0x80000000u}, Data(text, false)},
        {"no crc to compare", deflated, {kMethodDeflated, size, 0, false}, Data(text)},
        {"data past the declared size", deflated, {kMethodDeflated, size - 1, crc}, Error(kSizeMismatch)},
        {"data short of the declared size", deflated, {kMethodDeflated, size + 1, crc}, Error(kSizeMismatch)},
        {"data declared empty", deflated, {kMethodDeflated, 0, 0}, Error(kSizeMismatch)},
        {"stored data past the declared size", text, {kMethodStored, size - 1, crc}, Error(kSizeMismatch)},
        {"stored data short of the declared size",
         text,
         {kMethodStored, size + 1, crc},
         Error(kSizeMismatch)},
        {"cut stream", cut, good, Error("Ошибка распаковки данных: поток сжатых данных оборван")},
        {"no stream at all", empty, good, Error("Ошибка распаковки данных: поток сжатых данных оборван")},
        {"reserved block type", badBlock, good,
         Error("Ошибка распаковки данных: сжатые данные повреждены (invalid block type)")},
        {"unsupported method", deflated, {12, size, crc}, Error("Метод сжатия 12 не поддерживается")},
    };
    return cases;
}

TEST(EntryDecoder, EveryCaseTheSameWayWholeAndStreamed) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ExpectEveryWay(c.stored, c.format, c.expected);
    }
}

// A damaged stream is refused in the archive's words, or read the same way by
// both (libdeflate may read a little more than zlib: what it alone reads must
// still show in the CRC whether it is the data); a thousand single-bit faults
// over a real stream. (Data both damaged and longer than declared may be
// refused for either fault: which shows first depends on the pieces.)
TEST(EntryDecoder, DamagedStreamsGiveTheSameVerdictBothWays) {
    const Bytes text = Text(40 * 1024);
    const Bytes deflated = Deflate(text);
    const EntryFormat f{kMethodDeflated, text.size(), Crc(text)};
    auto known = [](const std::string& error) {
        return error.rfind("Ошибка распаковки данных: ", 0) == 0 || error == kSizeMismatch;
    };
    std::mt19937 rng(3);
    size_t refused = 0;
    for (int i = 0; i < 1000; ++i) {
        SCOPED_TRACE("fault " + std::to_string(i));
        Bytes damaged = deflated;
        damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const Outcome whole = Whole(damaged, f);
        const Outcome streamed = Stream(damaged, f, 1000);
        if (streamed.error.empty()) {
            ASSERT_TRUE(whole.data && streamed.data) << whole.error;
            EXPECT_TRUE(*whole.data == *streamed.data);
            EXPECT_EQ(whole.crcMatches, streamed.crcMatches);
        } else {
            ++refused;
            EXPECT_TRUE(known(streamed.error)) << streamed.error;
        }
        if (!whole.error.empty()) {
            EXPECT_TRUE(known(whole.error)) << whole.error;
        } else {
            // What decodes to the declared size but is not the data shows in its CRC.
            EXPECT_EQ(whole.crcMatches, *whole.data == text);
        }
    }
    EXPECT_GT(refused, 0u);
}

// The format reserves the length symbols 286 and 287: zlib refuses them,
// libdeflate reads them as length 258. The one place the two ways part (found
// by fuzz_inflate): what the whole way alone reads still has to be the
// declared size, and its CRC tells whether it is the declared data.
TEST(EntryDecoder, AReservedLengthSymbolIsReadOnlyInMemoryAndStillChecked) {
    // One fixed-code block: the literal 'a', length symbol 286, distance 1, end.
    const Bytes stored = {0x4b, 0x1c, 0x03, 0x00};
    const Bytes data(259, 'a');
    const EntryFormat f{kMethodDeflated, data.size(), Crc(data)};
    const Outcome whole = Whole(stored, f);
    ASSERT_TRUE(whole.data) << whole.error;
    EXPECT_TRUE(*whole.data == data);
    EXPECT_TRUE(whole.crcMatches);
    EXPECT_FALSE(Whole(stored, {kMethodDeflated, data.size(), Crc(data) ^ 4}).crcMatches);
    EXPECT_FALSE(Whole(stored, {kMethodDeflated, data.size() - 1, Crc(data)}).error.empty());
    EXPECT_EQ(Stream(stored, f, 1).error,
              "Ошибка распаковки данных: сжатые данные повреждены (invalid literal/length code)");
}

// An entry's data as an archiver stored it, decrypted with the password.
struct StoredEntry {
    Bytes stored;
    EntryFormat format;
};

std::vector<StoredEntry> ReadEntries(const std::string& archive, const std::string& password) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za)
        throw std::runtime_error("cannot open " + archive);
    std::vector<StoredEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        const std::string name = st.name;
        if (!name.empty() && name.back() == '/')
            continue;
        zip_file_t* f =
            zip_fopen_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENCRYPTED | ZIP_FL_COMPRESSED);
        Bytes raw(st.comp_size);
        const bool read = f && zip_fread(f, raw.data(), raw.size()) == static_cast<zip_int64_t>(raw.size());
        if (f)
            zip_fclose(f);
        if (!read)
            throw std::runtime_error("cannot read " + name);
        StoredEntry e;
        e.format = {st.comp_method, st.size, st.crc};
        if (st.encryption_method == ZIP_EM_TRAD_PKWARE) {
            platform::zipcrypto::TraditionalCipher cipher(password);
            cipher.DecryptHeader(raw.data());
            e.stored.assign(raw.begin() + platform::zipcrypto::TraditionalCipher::kHeaderSize, raw.end());
            cipher.Decrypt(e.stored.data(), e.stored.size());
        } else if (st.encryption_method == ZIP_EM_AES_256) {
            platform::zipcrypto::AesCipher cipher;
            const size_t salt = platform::zipcrypto::AesCipher::SaltSize(3);
            const size_t head = salt + platform::zipcrypto::AesCipher::kVerifierSize;
            if (!cipher.Init(password, 3, raw.data(), raw.data() + salt))
                throw std::runtime_error("wrong password for " + name);
            e.stored.assign(raw.begin() + static_cast<std::ptrdiff_t>(head),
                            raw.end() - platform::zipcrypto::AesCipher::kAuthCodeSize);
            cipher.Decrypt(e.stored.data(), e.stored.size());
            if (!cipher.Authenticate(raw.data() + raw.size() - platform::zipcrypto::AesCipher::kAuthCodeSize))
                throw std::runtime_error("authentication failed for " + name);
            e.format.hasCrc = st.crc != 0; // AE-2 leaves the CRC zero
        } else {
            e.stored = std::move(raw);
        }
        entries.push_back(std::move(e));
    }
    zip_discard(za);
    return entries;
}

std::map<uint64_t, Bytes> FilesBySize(const std::filesystem::path& tree) {
    std::map<uint64_t, Bytes> files;
    for (const auto& f : std::filesystem::recursive_directory_iterator(tree)) {
        if (!f.is_regular_file())
            continue;
        std::ifstream in(f.path(), std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files[b.size()] = std::move(b);
    }
    return files;
}

// The archives of every writer the releases come from, and the tree each was
// made from (its files of distinct sizes).
struct Writers {
    std::filesystem::path tree;
    std::string password;
    std::vector<std::pair<std::string, std::string>> archives; // name, path
};

#ifdef _WIN32
Writers MakeWriters(const testing_support::TempDir&) {
    using namespace testing_support;
    Writers w{platform::ToFsPath(FixtureDir() + "tree"), FixturePassword(), {}};
    for (const char* name :
         {"zip_P.zip", "zip_P_stored.zip", "sevenzip_zipcrypto.zip", "sevenzip_aes256.zip"})
        w.archives.emplace_back(name, FixtureArchive(name));
    return w;
}
#else
Writers MakeWriters(const testing_support::TempDir& d) {
    using namespace testing_support;
    const std::string password = "Xy7Kp2Lm9Qr4Tz8Vb3Nc6Wd1Fg5Hj0As";
    const Bytes text = Text(700 * 1024), noise = Noise(200 * 1024), small = Text(5000);
    d.write("tree/doc/large.txt", std::string(text.begin(), text.end()));
    d.write("tree/doc/small.txt", std::string(small.begin(), small.end()));
    d.write("tree/data/noise.bin", std::string(noise.begin(), noise.end()));
    d.write("tree/empty.txt", "");
    Writers w{d.path() / "tree", password, {}};
    const std::string tree = d.file("tree");
    ZipP(tree, d.file("zip_P.zip"), password);
    ZipP(tree, d.file("zip_P_9.zip"), password, "-9");
    ZipP(tree, d.file("zip_P_stored.zip"), password, "-0");
    SevenZ(tree, d.file("sevenzip_zipcrypto.zip"), password, false);
    SevenZ(tree, d.file("sevenzip_aes256.zip"), password, true);
    for (const char* name :
         {"zip_P.zip", "zip_P_9.zip", "zip_P_stored.zip", "sevenzip_zipcrypto.zip", "sevenzip_aes256.zip"})
        w.archives.emplace_back(name, d.file(name));
    return w;
}
#endif

// Every entry of every writer's archive decodes both ways to the file it was
// made from, its CRC matching.
TEST(EntryDecoder, RealArchivesRoundTrip) {
    testing_support::TempDir d;
    const Writers w = MakeWriters(d);
    const auto files = FilesBySize(w.tree);
    ASSERT_GE(files.size(), 4u);
    for (const auto& [name, path] : w.archives) {
        SCOPED_TRACE(name);
        std::map<uint64_t, bool> seen;
        for (const StoredEntry& e : ReadEntries(path, w.password)) {
            const auto file = files.find(e.format.size);
            ASSERT_NE(file, files.end()) << "no file of " << e.format.size << " bytes";
            ExpectEveryWay(e.stored, e.format, Data(file->second));
            seen[e.format.size] = true;
        }
        EXPECT_EQ(seen.size(), files.size());
    }
}

TEST(EntryDecoder, MemoryLimitHoldsTheStoredBytesAndTheData) {
    using platform::FitsInMemory;
    const EntryFormat f{kMethodDeflated, 600, 0};
    EXPECT_TRUE(FitsInMemory(f, 400, 1000));
    EXPECT_FALSE(FitsInMemory(f, 401, 1000));
    EXPECT_FALSE(FitsInMemory({kMethodDeflated, 1001, 0}, 0, 1000));
    // A declared size near the top of the range does not wrap around.
    EXPECT_FALSE(FitsInMemory({kMethodDeflated, UINT64_MAX, 0}, 2, 1000));
    EXPECT_FALSE(FitsInMemory({kMethodDeflated, 10, 0}, UINT64_MAX, 1000));
}

} // namespace
