// The lookup index of a dataset: from keys (byte strings, lookup_key.h) to the
// rows that have them. Each distinct key is kept once, with its 64-bit hash
// and the chain of its rows in row order; a lookup reads one slot and one kept
// key, never the rows, whatever their number. A hit is confirmed by comparing
// keys, so hashes that collide never give a wrong row. Engine-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db {

// The 64-bit hash of a key: both halves (home slot and tag) depend on every byte.
uint64_t HashKey(std::string_view key);

class KeyIndex {
public:
    using Hasher = uint64_t (*)(std::string_view key);
    // Rows are numbered from 0; a dataset counts its rows in an int, so 32 bits hold them.
    static constexpr uint32_t kNoRow = UINT32_MAX;

    // Sized for `expectedKeys` keys without growing.
    explicit KeyIndex(size_t expectedKeys = 0, Hasher hasher = &HashKey);

    // Adds a row that is in no chain yet to the chain of its key, in row order.
    void Add(size_t row, std::string_view key);
    // Takes the row out of the chain of `key`; the next row of the chain
    // becomes the first, and a key that no row has any more leaves the index.
    // A row that is not in that chain is left alone.
    void Remove(size_t row, std::string_view key);
    // The first row that has the key; kNoRow when none has it.
    uint32_t Find(std::string_view key) const;

    // Distinct keys held.
    size_t KeyCount() const { return used_; }
    // Bytes held for the kept keys, those of dropped keys included until they
    // are compacted away.
    size_t KeptBytes() const { return keys_.size(); }

private:
    // Open addressing with linear probing, a power of two in size, at most
    // four fifths full: the upper half of the key's hash and where the key is
    // kept (0 marks a free slot).
    struct Slot {
        uint32_t tag = 0;
        uint32_t key = 0;
    };
    // Beside each slot, read only when rows change: the lower half of the
    // hash (the home slot) and the last row that has the key.
    struct Tail {
        uint32_t low = 0;
        uint32_t last = 0;
    };

    size_t FindSlot(std::string_view key, uint64_t hash) const; // table_.size() when absent
    void Insert(uint32_t row, std::string_view key, uint64_t hash);
    void EraseSlot(size_t slot);
    void Grow();
    void CompactKeys();
    uint32_t KeepKey(std::string& keys, std::string_view key, uint32_t head) const;
    std::string_view KeptKey(uint32_t at) const;
    uint32_t Head(uint32_t at) const;
    void SetHead(uint32_t at, uint32_t head);

    Hasher hasher_;
    std::vector<Slot> table_;
    std::vector<Tail> tails_;
    std::vector<uint32_t> next_; // per row: the next row with the same key, in row order
    // The distinct keys, each after the first row that has it and its length;
    // a hit reads the row from here, so a lookup reads two places.
    std::string keys_;
    size_t used_ = 0;    // slots taken
    size_t dropped_ = 0; // bytes of keys that no row has any more
};

} // namespace platform::db
