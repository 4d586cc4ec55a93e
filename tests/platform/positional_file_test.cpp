// Reading a file at any offset from several threads at once: each read gets
// the bytes at its own offset whatever the others do, a read past the end
// comes back short, and a file that cannot be opened says so in Russian.
// Built for Linux and for Windows (the overlapped offsets of ReadFile, under
// Wine).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/positional_file.h"
#include "support/temp_dir.h"

using platform::FileReadError;
using platform::PositionalFile;
using testing_support::TempDir;

namespace {

// Byte i of the test file: a pattern that differs at every offset in a block.
uint8_t ByteAt(uint64_t i) {
    return static_cast<uint8_t>((i * 7 + (i >> 8) * 13) & 0xFF);
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(ByteAt(i));
    return s;
}

TEST(PositionalFile, ThreadsReadingSideBySideEachGetTheirOwnOffsets) {
    TempDir dir;
    constexpr size_t kSize = 1 << 20;
    dir.write("data.bin", Pattern(kSize));
    const PositionalFile file(dir.file("data.bin"));

    std::vector<std::thread> threads;
    std::vector<size_t> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> buf(4093);
            // Each thread walks the file with its own stride, so their reads interleave.
            for (uint64_t at = t * 977; at + buf.size() <= kSize; at += 8191 + t * 131) {
                if (file.ReadAt(at, buf.data(), buf.size()) != buf.size()) {
                    ++wrong[t];
                    continue;
                }
                for (size_t k = 0; k < buf.size(); ++k)
                    if (buf[k] != ByteAt(at + k)) {
                        ++wrong[t];
                        break;
                    }
            }
        });
    for (auto& th : threads)
        th.join();
    for (size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], 0u) << "thread " << t;
}

TEST(PositionalFile, AReadPastTheEndComesBackShort) {
    TempDir dir;
    dir.write("data.bin", Pattern(100));
    const PositionalFile file(dir.file("data.bin"));
    struct Case {
        uint64_t offset;
        size_t want;
        size_t got;
    };
    const Case cases[] = {{0, 100, 100}, {90, 20, 10}, {100, 5, 0}, {1000, 5, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(c.want + 1, 0xEE);
        EXPECT_EQ(file.ReadAt(c.offset, buf.data(), c.want), c.got) << "at " << c.offset;
        for (size_t k = 0; k < c.got; ++k)
            ASSERT_EQ(buf[k], ByteAt(c.offset + k)) << "at " << c.offset << "+" << k;
        EXPECT_EQ(buf[c.want], 0xEE) << "nothing is written past what was asked";
    }
}

TEST(PositionalFile, AFileThatCannotBeOpenedIsSaid) {
    TempDir dir;
    const std::string missing = dir.file("нет такого.zip");
    try {
        PositionalFile file(missing);
        FAIL() << "opened a missing file";
    } catch (const FileReadError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Не удалось открыть файл"), std::string::npos) << what;
        EXPECT_NE(what.find(missing), std::string::npos) << what;
    }
}

} // namespace
