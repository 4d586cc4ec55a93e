// The lookup index as a data structure: keys to the rows that have them, with
// hashes that collide on purpose (a hash is only a hint; a hit is confirmed
// by the key), chains kept in row order through additions and removals, and
// slots freed without breaking the probes of the keys after them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "platform/db/key_index.h"
#include "platform/db/lookup_key.h"

using platform::db::HashKey;
using platform::db::IntegerKey;
using platform::db::KeyIndex;

namespace {

uint64_t EveryHashEqual(std::string_view) {
    return 0x9E3779B900000005ull;
}
uint64_t TwoBitsOfHash(std::string_view key) {
    return HashKey(key) & 0x0000000100000001ull; // two tags, two home slots
}
// Every key's home is the last slot of a table of 16, so probes wrap round.
uint64_t HomeInTheLastSlot(std::string_view key) {
    return (HashKey(key) & 0xFFFFFFFF00000000ull) | 15u;
}

const struct Hashing {
    const char* what;
    KeyIndex::Hasher hasher;
} kHashings[] = {{"real hashes", &HashKey},
                 {"every hash equal", &EveryHashEqual},
                 {"two bits", &TwoBitsOfHash},
                 {"home in the last slot", &HomeInTheLastSlot}};

TEST(KeyIndex, KeysFindTheirFirstRowWhateverTheirHashes) {
    for (const auto& h : kHashings) {
        SCOPED_TRACE(h.what);
        KeyIndex index(0, h.hasher);
        index.Add(0, "альфа");
        index.Add(1, "бета");
        index.Add(2, "гамма");
        index.Add(3, "альфа");
        index.Add(4, std::string("\0", 1)); // a key that is one zero byte
        index.Add(5, "");
        EXPECT_EQ(index.Find("альфа"), 0u);
        EXPECT_EQ(index.Find("бета"), 1u);
        EXPECT_EQ(index.Find("гамма"), 2u);
        EXPECT_EQ(index.Find(std::string("\0", 1)), 4u);
        EXPECT_EQ(index.Find(""), 5u);
        EXPECT_EQ(index.Find("дельта"), KeyIndex::kNoRow);
        EXPECT_EQ(index.Find("альф"), KeyIndex::kNoRow); // a prefix is another key
        EXPECT_EQ(index.KeyCount(), 5u);

        // The first row leaves its key: the next row of the chain comes first.
        index.Remove(0, "альфа");
        EXPECT_EQ(index.Find("альфа"), 3u);
        // A row taken out under a key it does not have changes nothing.
        index.Remove(1, "гамма");
        index.Remove(9, "бета");
        EXPECT_EQ(index.Find("гамма"), 2u);
        EXPECT_EQ(index.Find("бета"), 1u);
        // The last row of a key: the key leaves, the others stay findable.
        index.Remove(3, "альфа");
        EXPECT_EQ(index.Find("альфа"), KeyIndex::kNoRow);
        EXPECT_EQ(index.Find("бета"), 1u);
        EXPECT_EQ(index.Find("гамма"), 2u);
        EXPECT_EQ(index.Find(""), 5u);
        EXPECT_EQ(index.KeyCount(), 4u);
        // The row comes back under its old key.
        index.Add(0, "альфа");
        EXPECT_EQ(index.Find("альфа"), 0u);
    }
}

// A row joins a chain before its first row, between rows and after its last
// one (an edit gives an old row a key that later rows have); the first row is
// always the lowest.
TEST(KeyIndex, ChainsStayInRowOrder) {
    for (const auto& h : kHashings) {
        SCOPED_TRACE(h.what);
        KeyIndex index(0, h.hasher);
        for (size_t r : {10u, 20u, 30u})
            index.Add(r, "k");
        index.Add(25, "k");
        index.Add(5, "k");
        index.Add(35, "k");
        const std::vector<size_t> order = {5, 10, 20, 25, 30, 35};
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(index.Find("k"), order[i]);
            index.Remove(order[i], "k");
        }
        EXPECT_EQ(index.Find("k"), KeyIndex::kNoRow);
        // Taking out the middle and the last rows keeps the chain whole.
        for (size_t r : {1u, 2u, 3u, 4u})
            index.Add(r, "m");
        index.Remove(4, "m");
        index.Remove(2, "m");
        index.Add(7, "m"); // after the new last row (3)
        index.Remove(1, "m");
        EXPECT_EQ(index.Find("m"), 3u);
        index.Remove(3, "m");
        EXPECT_EQ(index.Find("m"), 7u);
    }
}

// Random additions, removals and lookups compared with a plain model, on keys
// of several lengths, while the table grows and keys are dropped.
TEST(KeyIndex, AgreesWithAModelThroughAdditionsAndRemovals) {
    for (const auto& h : kHashings) {
        SCOPED_TRACE(h.what);
        KeyIndex index(0, h.hasher);
        std::map<size_t, std::string> keyOf; // row -> its key (indexed rows only)
        std::mt19937 rng(11);
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        auto randomKey = [&] { return std::string(pick(3) * 5, 'x') + std::to_string(pick(300)); };
        size_t rows = 0;
        for (int step = 0; step < 6000; ++step) {
            const size_t op = pick(10);
            if (op < 4 || keyOf.empty()) {
                const std::string key = randomKey();
                index.Add(rows, key);
                keyOf[rows++] = key;
            } else if (op < 7) {
                auto it = keyOf.begin();
                std::advance(it, static_cast<long>(pick(keyOf.size())));
                index.Remove(it->first, it->second);
                if (pick(2) == 0) { // an edit: the row comes back under another key
                    it->second = randomKey();
                    index.Add(it->first, it->second);
                } else {
                    keyOf.erase(it);
                }
            } else {
                const std::string key = randomKey();
                size_t expected = KeyIndex::kNoRow;
                for (const auto& [row, k] : keyOf)
                    if (k == key) {
                        expected = row;
                        break;
                    }
                ASSERT_EQ(index.Find(key), expected) << "step " << step << " key " << key;
            }
        }
        std::map<std::string, size_t> firstRow; // rows in ascending order: the first one stays
        for (const auto& [row, k] : keyOf)
            firstRow.emplace(k, row);
        for (const auto& [k, row] : firstRow)
            ASSERT_EQ(index.Find(k), row) << k;
        EXPECT_EQ(index.KeyCount(), firstRow.size());
    }
}

// One row renamed again and again: every old key leaves the index, and the
// bytes kept for keys that no row has any more are given back.
TEST(KeyIndex, DroppedKeysAreCompactedAway) {
    for (const auto& h : kHashings) {
        SCOPED_TRACE(h.what);
        KeyIndex index(0, h.hasher);
        index.Add(0, "постоянный ключ");
        std::string last = "переименование 0";
        index.Add(1, last);
        for (int i = 1; i < 2000; ++i) {
            const std::string next = "переименование номер " + std::to_string(i);
            index.Remove(1, last);
            index.Add(1, next);
            ASSERT_EQ(index.Find(last), KeyIndex::kNoRow) << i;
            ASSERT_EQ(index.Find(next), 1u) << i;
            last = next;
        }
        EXPECT_EQ(index.Find("постоянный ключ"), 0u);
        EXPECT_EQ(index.KeyCount(), 2u);
        // 2,000 keys of about 45 bytes were kept in turn; far fewer stay.
        EXPECT_LT(index.KeptBytes(), 16384u);
    }
}

TEST(KeyIndex, GrowsPastItsFirstSizeAndFindsEveryKey) {
    KeyIndex index(4);
    for (size_t r = 0; r < 50000; ++r)
        index.Add(r, IntegerKey(static_cast<int64_t>(r) * 7919).View());
    for (size_t r = 0; r < 50000; ++r)
        ASSERT_EQ(index.Find(IntegerKey(static_cast<int64_t>(r) * 7919).View()), r);
    EXPECT_EQ(index.Find(IntegerKey(1).View()), KeyIndex::kNoRow);
}

} // namespace
