// An entry's stored bytes through both ways of the entry decoder: the whole
// entry in memory (libdeflate) reads whatever the stream (zlib, fed in pieces)
// reads, to the same data and CRC verdict; a refusal is in the archive's
// words; neither hands out more or less than the declared size.
//
// Input: the declared size (4 bytes, little-endian, below 1 MiB), the declared
// CRC-32 (4 bytes), the piece size the stream is fed in (1 byte), then the
// deflate stream.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/entry_decoder.h"

namespace {

struct Outcome {
    std::vector<uint8_t> data;
    bool crcMatches = false;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

bool Known(const std::string& error) {
    return error.rfind("Ошибка распаковки данных", 0) == 0 ||
           error == "Размер распакованных данных не совпадает с указанным в архиве";
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    const platform::EntryFormat format{platform::kMethodDeflated, Le32(data) % (1u << 20), Le32(data + 4)};
    const size_t piece = data[8] + 1u;
    const uint8_t* stored = data + 9;
    const size_t storedSize = size - 9;

    Outcome whole;
    try {
        static platform::WholeEntryDecoder decoder;
        static platform::EntryBuffer buffer;
        const auto r = decoder.Decode({stored, storedSize}, format, buffer);
        whole.data.assign(r.data.begin(), r.data.end());
        whole.crcMatches = r.crcMatches;
    } catch (const platform::EntryDataError& e) {
        whole.error = e.what();
    }

    Outcome streamed;
    try {
        platform::StreamEntryDecoder decoder(format, [&](const uint8_t* p, size_t n) {
            streamed.data.insert(streamed.data.end(), p, p + n);
            if (streamed.data.size() > format.size)
                __builtin_trap();
        });
        for (size_t at = 0; at < storedSize; at += piece)
            decoder.Feed(stored + at, std::min(piece, storedSize - at));
        streamed.crcMatches = decoder.Finish();
    } catch (const platform::EntryDataError& e) {
        streamed.error = e.what();
        streamed.data.clear();
    }
    // What the stream reads, the whole way reads the same. libdeflate is a
    // little more lenient than zlib (the reserved length symbols 286 and 287;
    // a one-symbol Huffman code whose codeword is 1): what it alone reads still
    // went through the size check, and its CRC verdict tells whether the data
    // is the declared one.
    // A stream both damaged and longer than declared may be refused for either
    // fault first (which shows first depends on the pieces), never for
    // anything else.
    if (streamed.error.empty() && !(whole == streamed))
        __builtin_trap();
    if (!whole.error.empty() && !(Known(whole.error) && Known(streamed.error)))
        __builtin_trap();
    if (!streamed.error.empty() && !Known(streamed.error))
        __builtin_trap();
    if (whole.error.empty() && whole.data.size() != format.size)
        __builtin_trap();
    return 0;
}
