// The data of one ZIP entry from its stored bytes (already decrypted): stored
// or deflated, checked against the uncompressed size and the CRC-32 that the
// archive declares for it.
//
// Two ways, the same checks and the same error texts:
//  - a whole entry held in memory (WholeEntryDecoder): libdeflate inflates
//    into a buffer of exactly the declared size and computes the CRC-32,
//    several times faster than zlib;
//  - a stream for entries too large to hold (StreamEntryDecoder): zlib's
//    inflate block by block, so memory stays bounded whatever the entry.
// The caller decides which by its memory limit (FitsInMemory). Data that would
// run past the declared size is an error, never a larger buffer. A stream both
// damaged and longer than declared may be refused for either fault, whichever
// shows first. What zlib reads, libdeflate reads the same; libdeflate alone
// also reads two things the format forbids and zlib refuses (the reserved
// length symbols 286 and 287, as length 258; a one-symbol Huffman code written
// with the codeword 1): such data still has to pass the size and CRC checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

namespace platform {

// Data of an entry that cannot be turned into the declared file: a damaged or
// cut stream, a size that does not match, a method that is not supported. The
// text is the one the archive shows for the entry.
class EntryDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the archive's directory declares for an entry's data.
struct EntryFormat {
    uint16_t method = 0; // ZIP compression method: 0 stored, 8 deflated
    uint64_t size = 0;   // uncompressed size
    uint32_t crc = 0;    // CRC-32 of the uncompressed data
    bool hasCrc = true;  // false: no CRC to compare (WinZip AE-2 entries carry zero)
};

// ZIP compression methods the decoders take.
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// The text of a CRC mismatch. A mismatch is not thrown by the decoders: the
// archive may keep such a file when asked to (its ExtractCorruptedFiles).
inline constexpr const char* kCrcMismatchText = "Ошибка CRC: данные файла повреждены";

// Throws EntryDataError ("Метод сжатия N не поддерживается") for a method the
// decoders do not take.
void CheckEntryMethod(uint16_t method);

// Whether the in-memory way takes the entry under a limit of `limit` bytes:
// its stored bytes and its data are both held at once.
bool FitsInMemory(const EntryFormat& format, uint64_t storedSize, uint64_t limit);

// The data of a decoded entry and how its CRC compared.
struct DecodedEntry {
    std::span<const uint8_t> data; // exactly the declared size
    bool crcMatches = true;        // true as well when there is no CRC to compare
};

// Room for the data of one entry at a time, kept from entry to entry and never
// cleared (the decoder writes every byte it hands back).
class EntryBuffer {
public:
    // At least n bytes; what they hold is left from before.
    uint8_t* Prepare(size_t n);
    size_t Capacity() const { return capacity_; }
    // Gives the memory back.
    void Release();

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;
};

// The in-memory way. One per thread: it keeps libdeflate's decompressor
// between entries.
class WholeEntryDecoder {
public:
    WholeEntryDecoder();
    ~WholeEntryDecoder();
    WholeEntryDecoder(const WholeEntryDecoder&) = delete;
    WholeEntryDecoder& operator=(const WholeEntryDecoder&) = delete;

    // Decodes `stored`, every stored byte of the entry (bytes after the end of
    // a deflate stream are ignored). A deflated entry's data goes to `buffer`;
    // a stored entry's data is `stored` itself. Throws EntryDataError when the
    // data cannot be the declared file.
    DecodedEntry Decode(std::span<const uint8_t> stored, const EntryFormat& format, EntryBuffer& buffer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The streaming way: stored bytes go in by pieces of any size, the data comes
// out to the sink in pieces of at most 64 KiB, never past the declared size.
class StreamEntryDecoder {
public:
    using Sink = std::function<void(const uint8_t* data, size_t n)>;

    // Throws EntryDataError for a method it does not take.
    StreamEntryDecoder(const EntryFormat& format, Sink sink);
    ~StreamEntryDecoder();
    StreamEntryDecoder(const StreamEntryDecoder&) = delete;
    StreamEntryDecoder& operator=(const StreamEntryDecoder&) = delete;

    // The next stored bytes; throws EntryDataError on a damaged stream or data
    // past the declared size.
    void Feed(const uint8_t* stored, size_t n);

    // After the last stored byte: throws EntryDataError when the stream is cut
    // or the data is shorter than declared; returns whether the CRC matched.
    bool Finish();

    // Data bytes handed to the sink so far.
    uint64_t Produced() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
