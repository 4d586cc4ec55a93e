// WinZip AES's counter mode over a block cipher used block by block (ECB):
// little-endian counters from 1, the key stream made 256 blocks at a time and
// XORed over the data. The block cipher is the system's (OpenSSL or CNG).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::zipcrypto {

class CounterStream {
public:
    static constexpr size_t kBlocks = 256;
    static constexpr size_t kBytes = kBlocks * 16;

    // `encrypt(counters, stream, kBytes)` encrypts the counter blocks into the
    // key stream.
    template <typename Encrypt> void Xor(uint8_t* data, size_t n, Encrypt&& encrypt) {
        while (n > 0) {
            if (pos_ == kBytes) {
                NextCounters();
                encrypt(counters_, stream_, kBytes);
                pos_ = 0;
            }
            size_t take = kBytes - pos_;
            if (take > n)
                take = n;
            const uint8_t* ks = stream_ + pos_;
            for (size_t i = 0; i < take; ++i)
                data[i] ^= ks[i];
            data += take;
            n -= take;
            pos_ += take;
        }
    }

    // The key stream, for wiping.
    uint8_t* Stream() { return stream_; }

private:
    void NextCounters() {
        for (size_t i = 0; i < kBlocks; ++i) {
            uint64_t c = ++counter_;
            uint8_t* p = counters_ + i * 16;
            for (int b = 0; b < 8; ++b) {
                p[b] = static_cast<uint8_t>(c);
                c >>= 8;
            }
        }
    }

    uint64_t counter_ = 0;
    uint8_t stream_[kBytes] = {};
    uint8_t counters_[kBytes] = {};
    size_t pos_ = kBytes;
};

} // namespace platform::zipcrypto
