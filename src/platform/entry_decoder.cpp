/*
 * Decodes archive entries that are stored plainly or deflated, checking their size and, when the
 * format gives one, their CRC-32. StreamEntryDecoder takes the stored bytes in any pieces through
 * Feed. It inflates them with raw-mode zlib into 64 KiB output pieces and hands each piece to the
 * sink. Finish must come last; it checks the end of the stream, the size and the CRC.
 * WholeEntryDecoder decodes a whole entry at once with libdeflate into an EntryBuffer, which grows
 * only and is reused across entries. When libdeflate fails, it runs the stream decoder over the
 * same bytes to get zlib's error text.
 */
#include "platform/entry_decoder.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include <libdeflate.h>
#include <zlib.h>

namespace platform {

namespace {

constexpr size_t kPiece = 64 * 1024;

const char* const kSizeMismatch = "Размер распакованных данных не совпадает с указанным в архиве";
const char* const kStreamCut = "Ошибка распаковки данных: поток сжатых данных оборван";

// zlib's own words follow for support.
[[noreturn]] void ThrowDamaged(const char* detail) {
    throw EntryDataError(std::string("Ошибка распаковки данных: сжатые данные повреждены") +
                         (detail ? std::string(" (") + detail + ")" : std::string()));
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n) {
    // Empty input skips the libdeflate call and leaves the CRC unchanged.
    return n ? libdeflate_crc32(crc, data, n) : crc;
}

bool CrcMatches(const EntryFormat& format, uint32_t crc) {
    // An entry without a CRC always matches.
    return !format.hasCrc || crc == format.crc;
}

} // namespace

void CheckEntryMethod(uint16_t method) {
    if (method != kMethodStored && method != kMethodDeflated)
        throw EntryDataError("Метод сжатия " + std::to_string(method) + " не поддерживается");
}

bool FitsInMemory(const EntryFormat& format, uint64_t storedSize, uint64_t limit) {
    // Written so nothing overflows: with size 100 and limit 150, stored data of up to 50 bytes
    // fits, and with size 200 the short-circuit skips the subtraction.
    return format.size <= limit && storedSize <= limit - format.size;
}

// ---- the stream --------------------------------------------------------------

struct StreamEntryDecoder::Impl {
    EntryFormat format;
    Sink sink;
    z_stream zs{};
    bool inflating = false;
    bool ended = false; // the deflate stream reached its end (stored data has none)
    uint64_t produced = 0;
    uint32_t crc = 0;
    std::unique_ptr<uint8_t[]> out; // kPiece bytes, not cleared: inflate writes before we read

    ~Impl() {
        if (inflating)
            inflateEnd(&zs);
    }

    void Emit(const uint8_t* data, size_t n) {
        // A subtraction rather than produced + n avoids overflow, and produced never exceeds size,
        // so it stays valid: size 10, produced 8 and n 3 is refused before the sink sees any byte.
        if (n > format.size - produced)
            throw EntryDataError(kSizeMismatch);
        produced += n;
        crc = Crc32(crc, data, n);
        sink(data, n);
    }

    // Inflates what zs holds as input; `draining`: no more input will come.
    void Inflate(bool draining) {
        // Loops while input remains, or without limit when draining, until the stream's end.
        while ((draining || zs.avail_in > 0) && !ended) {
            zs.next_out = out.get();
            zs.avail_out = static_cast<uInt>(kPiece);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR means only that no progress is possible now, not that the data is
            // damaged.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                ThrowDamaged(zs.msg);
            const size_t got = kPiece - zs.avail_out;
            if (got)
                Emit(out.get(), got);
            if (rc == Z_STREAM_END)
                ended = true;
            else if (got == 0 && (draining || rc == Z_BUF_ERROR))
                break;
        }
    }
};

StreamEntryDecoder::StreamEntryDecoder(const EntryFormat& format, Sink sink)
    : impl_(std::make_unique<Impl>()) {
    CheckEntryMethod(format.method);
    impl_->format = format;
    impl_->sink = std::move(sink);
    if (format.method == kMethodDeflated) {
        // Negative window bits select raw deflate with no zlib header, as archives store it.
        if (inflateInit2(&impl_->zs, -MAX_WBITS) != Z_OK)
            throw EntryDataError("Ошибка распаковки данных");
        impl_->inflating = true;
        impl_->out = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
    }
}

StreamEntryDecoder::~StreamEntryDecoder() = default;

void StreamEntryDecoder::Feed(const uint8_t* stored, size_t n) {
    Impl& s = *impl_;
    while (n > 0) {
        // Pieces of at most 64 KiB keep avail_in within zlib's uInt.
        const size_t piece = std::min(n, kPiece);
        if (s.format.method == kMethodStored) {
            s.Emit(stored, piece);
        } else if (!s.ended) {
            // Bytes after the end of the stream are not data (an AES entry's
            // authentication still covers them).
            s.zs.next_in = const_cast<Bytef*>(stored);
            s.zs.avail_in = static_cast<uInt>(piece);
            s.Inflate(false);
        }
        stored += piece;
        n -= piece;
    }
}

bool StreamEntryDecoder::Finish() {
    Impl& s = *impl_;
    if (s.format.method == kMethodDeflated) {
        s.zs.next_in = nullptr;
        s.zs.avail_in = 0;
        s.Inflate(true);
        // Draining without reaching the stream's end means the stored data was cut short.
        if (!s.ended)
            throw EntryDataError(kStreamCut);
    }
    if (s.produced != s.format.size)
        throw EntryDataError(kSizeMismatch);
    // The size is checked before the CRC; every other fault throws, so false means only a CRC
    // mismatch.
    return CrcMatches(s.format, s.crc);
}

uint64_t StreamEntryDecoder::Produced() const {
    return impl_->produced;
}

// ---- the whole entry ----------------------------------------------------------

struct WholeEntryDecoder::Impl {
    libdeflate_decompressor* d = nullptr;
    ~Impl() {
        if (d)
            libdeflate_free_decompressor(d);
    }
};

WholeEntryDecoder::WholeEntryDecoder() : impl_(std::make_unique<Impl>()) {
    impl_->d = libdeflate_alloc_decompressor();
    if (!impl_->d)
        throw std::bad_alloc();
}

WholeEntryDecoder::~WholeEntryDecoder() = default;

DecodedEntry WholeEntryDecoder::Decode(std::span<const uint8_t> stored, const EntryFormat& format,
                                       EntryBuffer& buffer) {
    CheckEntryMethod(format.method);
    if (format.method == kMethodStored) {
        if (stored.size() != format.size)
            throw EntryDataError(kSizeMismatch);
        // Stored data is returned as a view of `stored` itself, so the caller must keep it alive
        // while using the result.
        return {stored, CrcMatches(format, Crc32(0, stored.data(), stored.size()))};
    }
    // Where size_t is 32 bits, a larger size cannot fit in a buffer at all.
    if (format.size > SIZE_MAX)
        throw EntryDataError(kSizeMismatch);
    const size_t size = static_cast<size_t>(format.size);
    // libdeflate wants somewhere to write even when nothing is to be written.
    uint8_t* const out = buffer.Prepare(std::max<size_t>(size, 1));
    const libdeflate_result r =
        libdeflate_deflate_decompress(impl_->d, stored.data(), stored.size(), out, size, nullptr);
    if (r == LIBDEFLATE_SUCCESS)
        return {{out, size}, CrcMatches(format, Crc32(0, out, size))};

    // libdeflate tells only that the data does not fit: zlib's stream over the
    // same bytes names the fault in the archive's own words (and would give the
    // data, should it read a stream that libdeflate refuses).
    size_t at = 0;
    StreamEntryDecoder stream(format, [&](const uint8_t* data, size_t n) {
        // Emit refuses more than format.size bytes before the sink runs, so copies stay inside
        // out.
        std::copy(data, data + n, out + at);
        at += n;
    });
    stream.Feed(stored.data(), stored.size());
    // Feed or Finish throws with zlib's words when zlib refuses the data too; if zlib reads it,
    // its output is returned with the CRC result.
    const bool crcMatches = stream.Finish();
    return {{out, size}, crcMatches};
}

uint8_t* EntryBuffer::Prepare(size_t n) {
    if (n > capacity_) {
        // The old block is freed before the new one is allocated, so both are never held at once;
        // contents are not kept.
        data_.reset();
        data_ = std::make_unique_for_overwrite<uint8_t[]>(n);
        capacity_ = n;
    }
    return data_.get();
}

void EntryBuffer::Release() {
    // Frees the memory; the next Prepare allocates again.
    data_.reset();
    capacity_ = 0;
}

} // namespace platform
