/*
 * Maps byte-string keys to ascending chains of row numbers. The structures are an open-addressing
 * table of slots (a hash tag plus the offset of the kept key), a parallel tails_ array, one next_
 * link per row, and keys_, which holds each distinct key after its head row and length. Find
 * probes from the home slot and returns the stored head. Add and Remove splice chains, grow the
 * table past four fifths full, erase slots by backward shift and compact keys_.
 */
#include "platform/db/key_index.h"

#include <cstring>

#include "platform/db/errors.h"

namespace platform::db {

namespace {

// Kept keys start after a blank word, so that no key is at 0.
constexpr size_t kKeysStart = sizeof(uint32_t);

// Slots for a number of keys, at most four fifths taken: past that, linear
// probes grow long; below it, the table outgrows the caches sooner.
bool Crowded(size_t keys, size_t slots) {
    return keys * 5 > slots * 4;
}

// 16 slots take 12 keys (60 ≤ 64) but not 13 (65 > 64), so SlotsFor(13) gives 32.
size_t SlotsFor(size_t keys) {
    size_t n = 16;
    while (Crowded(keys, n))
        n *= 2;
    return n;
}

} // namespace

// Its words mixed in by multiplication, then the MurmurHash3 finaliser.
uint64_t HashKey(std::string_view key) {
    constexpr uint64_t kMul = 0xFF51AFD7ED558CCDull;
    const char* p = key.data();
    size_t n = key.size();
    // The length is mixed into the seed, so keys that differ only by trailing zero bytes still
    // start from different seeds; the zero-padded tail alone cannot tell such keys apart.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    if (n) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    h ^= h >> 33;
    h *= kMul;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

KeyIndex::KeyIndex(size_t expectedKeys, Hasher hasher)
    : hasher_(hasher), table_(SlotsFor(expectedKeys)), tails_(table_.size()) {}

uint32_t KeyIndex::KeepKey(std::string& keys, std::string_view key, uint32_t head) const {
    // The blank word goes first so that offset 0 stays free to mark an empty slot; offsets must
    // fit in 32 bits, hence the size check.
    if (keys.empty())
        keys.assign(kKeysStart, '\0');
    if (keys.size() + 2 * sizeof(uint32_t) + key.size() > UINT32_MAX)
        throw DatasetError("Ключи поиска набора данных превысили допустимый объем.");
    // The layout is head row, key length, then key bytes: the first key "ab" lands at 4, and the
    // next key starts at 14.
    const auto at = static_cast<uint32_t>(keys.size());
    const uint32_t words[2] = {head, static_cast<uint32_t>(key.size())};
    char buf[sizeof words];
    std::memcpy(buf, words, sizeof words);
    keys.append(buf, sizeof buf);
    keys.append(key);
    return at;
}

std::string_view KeyIndex::KeptKey(uint32_t at) const {
    uint32_t n;
    std::memcpy(&n, keys_.data() + at + sizeof(uint32_t), sizeof n);
    return std::string_view(keys_.data() + at + 2 * sizeof(uint32_t), n);
}

uint32_t KeyIndex::Head(uint32_t at) const {
    uint32_t head;
    std::memcpy(&head, keys_.data() + at, sizeof head);
    return head;
}

void KeyIndex::SetHead(uint32_t at, uint32_t head) {
    std::memcpy(keys_.data() + at, &head, sizeof head);
}

size_t KeyIndex::FindSlot(std::string_view key, uint64_t hash) const {
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = table_.size() - 1;
    // The probe always ends because the table is never more than four fifths full, so a free slot
    // is reached. The tag rejects most other keys before any bytes are compared.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot slot = table_[i];
        if (slot.key == 0)
            return table_.size();
        if (slot.tag == tag && KeptKey(slot.key) == key)
            return i;
    }
}

uint32_t KeyIndex::Find(std::string_view key) const {
    const size_t i = FindSlot(key, hasher_(key));
    return i == table_.size() ? kNoRow : Head(table_[i].key);
}

void KeyIndex::Add(size_t row, std::string_view key) {
    if (row >= kNoRow)
        throw DatasetError("Слишком много строк в наборе данных.");
    if (row >= next_.size())
        next_.resize(row + 1, kNoRow);
    Insert(static_cast<uint32_t>(row), key, hasher_(key));
}

void KeyIndex::Insert(uint32_t r, std::string_view key, uint64_t hash) {
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & (table_.size() - 1);; i = (i + 1) & (table_.size() - 1)) {
        Slot& slot = table_[i];
        if (slot.key == 0) {
            // The table grows before a new key takes a slot, and the insert restarts because every
            // slot position changes.
            if (Crowded(used_ + 1, table_.size())) {
                Grow();
                Insert(r, key, hash);
                return;
            }
            slot = {tag, KeepKey(keys_, key, r)};
            tails_[i] = {static_cast<uint32_t>(hash), r};
            next_[r] = kNoRow;
            ++used_;
            return;
        }
        if (slot.tag != tag || KeptKey(slot.key) != key)
            continue;
        Tail& tail = tails_[i];
        const uint32_t head = Head(slot.key);
        // Chains stay ascending. With 2→5, adding 7 appends after the tail, adding 1 becomes the
        // head, and adding 3 is spliced after 2, giving 1→2→3→5→7.
        if (r > tail.last) { // a new row, or one after all that have its key
            next_[tail.last] = r;
            next_[r] = kNoRow;
            tail.last = r;
        } else if (r < head) {
            next_[r] = head;
            SetHead(slot.key, r);
        } else {
            uint32_t p = head;
            while (next_[p] < r)
                p = next_[p];
            next_[r] = next_[p];
            next_[p] = r;
        }
        return;
    }
}

void KeyIndex::Remove(size_t row, std::string_view key) {
    if (row >= next_.size())
        return;
    const auto r = static_cast<uint32_t>(row);
    const size_t i = FindSlot(key, hasher_(key));
    if (i == table_.size())
        return; // not indexed: nothing to take out
    Slot& slot = table_[i];
    const uint32_t head = Head(slot.key);
    if (head == r) {
        // This is the last row of a key, so the slot goes. Its bytes stay in keys_ as dropped
        // until compaction, which runs only past 4096 dropped bytes and more than half of keys_.
        if (next_[r] == kNoRow) {
            dropped_ += 2 * sizeof(uint32_t) + key.size();
            EraseSlot(i);
            if (dropped_ > 4096 && dropped_ * 2 > keys_.size())
                CompactKeys();
        } else {
            SetHead(slot.key, next_[r]);
        }
    } else {
        // A row not found in the chain is left alone; if the removed row was the tail, its
        // predecessor becomes the tail.
        uint32_t p = head;
        while (next_[p] != r && next_[p] != kNoRow)
            p = next_[p];
        if (next_[p] != r)
            return;
        next_[p] = next_[r];
        if (tails_[i].last == r)
            tails_[i].last = p;
    }
    next_[r] = kNoRow;
}

// Frees a slot, moving back the slots after it whose probe passes through it,
// so that no lookup stops early at the hole.
void KeyIndex::EraseSlot(size_t hole) {
    const size_t mask = table_.size() - 1;
    for (size_t j = (hole + 1) & mask; table_[j].key != 0; j = (j + 1) & mask) {
        const size_t home = tails_[j].low & mask;
        // Slot j moves into the hole only if its home lies outside the stretch from the hole to j.
        // With 16 slots, hole 3 and j 5, home 2 moves (3 ≥ 2) and home 4 stays (1 < 2).
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            table_[hole] = table_[j];
            tails_[hole] = tails_[j];
            hole = j;
        }
    }
    table_[hole] = {};
    tails_[hole] = {};
    --used_;
}

void KeyIndex::Grow() {
    std::vector<Slot> table(table_.size() * 2);
    std::vector<Tail> tails(table.size());
    const size_t mask = table.size() - 1;
    for (size_t k = 0; k < table_.size(); ++k) {
        if (table_[k].key == 0)
            continue;
        // The stored low hash half gives the new home, so keys are not rehashed; keys_ and next_
        // stay as they are.
        size_t i = tails_[k].low & mask;
        while (table[i].key != 0)
            i = (i + 1) & mask;
        table[i] = table_[k];
        tails[i] = tails_[k];
    }
    table_ = std::move(table);
    tails_ = std::move(tails);
}

// Drops the keys that no row has any more.
void KeyIndex::CompactKeys() {
    std::string keys;
    keys.reserve(keys_.size() - dropped_);
    // Each live key is copied with its head row into a fresh string, which gets its own blank
    // first word, and the slot takes the new offset.
    for (auto& slot : table_)
        if (slot.key != 0)
            slot.key = KeepKey(keys, KeptKey(slot.key), Head(slot.key));
    keys_ = std::move(keys);
    dropped_ = 0;
}

} // namespace platform::db
