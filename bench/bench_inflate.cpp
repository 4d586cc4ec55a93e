// Inflating and checking a release's entries three ways in the same run:
//  - "zlib": the archive component's streaming loop as it is (zlib's inflate
//    in 64 KiB blocks, zlib's CRC-32), the reference;
//  - "stream": the entry decoder's stream (zlib's inflate, libdeflate's CRC-32);
//  - "whole": the entry decoder's whole entry in memory (libdeflate).
// The entries are those of a release packed by pack_release (the tree of
// bench_update, decrypted before the clock starts) and a spread of sizes from
// 256 bytes to 32 MB made by zlib, grouped by size class. Prints the
// throughput of each way and the ratios of times (below 1: faster than zlib).
//
//   bench_inflate [--files N] [--mb M] [--runs R] [--full]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "platform/entry_decoder.h"
#include "platform/zip_crypto.h"
#include "release_tree.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

using bench_support::kPassword;
using testing_support::Quote;

using Bytes = std::vector<uint8_t>;

struct Entry {
    Bytes stored; // decrypted
    platform::EntryFormat format;
};

// Prints to stderr and ends the process with status 1, so a bad archive or a failed check stops
// the benchmark instead of timing a wrong result.
[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "bench_inflate: " << what << "\n";
    std::exit(1);
}

// Every file entry of a release packed with the traditional cipher, decrypted.
std::vector<Entry> ReadRelease(const fs::path& archive) {
    // Reads each file entry's stored bytes without letting libzip decrypt or inflate them, and
    // strips the cipher before the clock starts so that only inflating and checking are timed.
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za)
        Fail("cannot open " + archive.string());
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        const std::string name = st.name;
        // Directory entries carry no data and are skipped.
        if (name.empty() || name.back() == '/')
            continue;
        if (st.encryption_method != ZIP_EM_TRAD_PKWARE)
            Fail("an entry without the traditional cipher: " + name);
        zip_file_t* f =
            zip_fopen_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENCRYPTED | ZIP_FL_COMPRESSED);
        // The compressed size counts the cipher's header as well as the deflated data, so the
        // header is read here and dropped below.
        Bytes raw(st.comp_size);
        if (!f || zip_fread(f, raw.data(), raw.size()) != static_cast<zip_int64_t>(raw.size()))
            Fail("cannot read " + name);
        zip_fclose(f);
        platform::zipcrypto::TraditionalCipher cipher(kPassword);
        // The traditional cipher's keys move on with every byte, so the header has to go through
        // them before the data can be decrypted.
        cipher.DecryptHeader(raw.data());
        Entry e;
        e.stored.assign(raw.begin() + platform::zipcrypto::TraditionalCipher::kHeaderSize, raw.end());
        cipher.Decrypt(e.stored.data(), e.stored.size());
        // The method, declared size and CRC-32 from the archive; every way is checked against
        // these.
        e.format = {st.comp_method, st.size, st.crc};
        entries.push_back(std::move(e));
    }
    zip_discard(za);
    return entries;
}

// Text and noise of every power of two from 256 bytes to 32 MB, deflated by
// zlib at its default level.
std::vector<Entry> Spread() {
    // A fixed seed gives the same text and noise in every run.
    std::mt19937_64 rng(5);
    static const char* words[] = {"обучение ", "вождение ", "категория ", "экзамен\r\n", "курсант ", "2021 "};
    std::vector<Entry> entries;
    // 256 bytes doubled up to 32 MiB: 18 sizes, each as text and as noise, 36 entries in all.
    for (size_t size = 256; size <= (size_t{32} << 20); size *= 2) {
        for (bool text : {true, false}) {
            Bytes data;
            data.reserve(size);
            // A word can run past `size`; the resize below trims the text to exactly `size` bytes.
            while (data.size() < size) {
                if (text) {
                    const char* w = words[rng() % std::size(words)];
                    data.insert(data.end(), w, w + std::char_traits<char>::length(w));
                } else {
                    data.push_back(static_cast<uint8_t>(rng()));
                }
            }
            data.resize(size);
            z_stream zs{};
            // Negative window bits give raw deflate with no zlib header or trailer, the form a zip
            // entry stores.
            deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            Entry e;
            // deflateBound is large enough for a single Z_FINISH call to finish the stream; if it
            // does not, Z_STREAM_END never arrives and the run fails.
            e.stored.resize(deflateBound(&zs, static_cast<uLong>(size)));
            zs.next_in = data.data();
            zs.avail_in = static_cast<uInt>(size);
            zs.next_out = e.stored.data();
            zs.avail_out = static_cast<uInt>(e.stored.size());
            if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
                Fail("deflate");
            // Shrinks the buffer to the bytes deflate actually wrote.
            e.stored.resize(zs.total_out);
            deflateEnd(&zs);
            e.format = {platform::kMethodDeflated, size,
                        static_cast<uint32_t>(crc32_z(0, data.data(), data.size()))};
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

// ---- the three ways ------------------------------------------------------------

constexpr size_t kBlock = 64 * 1024;

// The archive component's loop: 64 KiB of stored bytes in, 64 KiB blocks out,
// zlib's CRC-32 over each block.
bool Zlib(const Entry& e, Bytes& in, Bytes& out) {
    z_stream zs{};
    // Raw inflate, to match the headerless streams that both sources produce.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    in.resize(kBlock);
    out.resize(kBlock);
    uLong crc = crc32_z(0, nullptr, 0);
    uint64_t written = 0;
    bool ended = false, ok = true;
    // One 64 KiB read per pass; the copy stands in for the archive component's read, so its cost
    // is timed as well.
    for (size_t at = 0; at < e.stored.size() && ok && !ended; at += kBlock) {
        const size_t n = std::min(kBlock, e.stored.size() - at);
        std::copy_n(e.stored.begin() + static_cast<std::ptrdiff_t>(at), n, in.begin()); // the read
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        // Drains the output a block at a time while this read still has input; one read can
        // inflate to many blocks.
        while (zs.avail_in > 0 && !ended) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible on this call, so it is not treated
            // as an error.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                ok = false;
                break;
            }
            const size_t produced = out.size() - zs.avail_out;
            written += produced;
            crc = crc32_z(crc, out.data(), produced);
            if (rc == Z_STREAM_END)
                ended = true;
            else if (rc == Z_BUF_ERROR && produced == 0)
                break;
        }
    }
    // Once all input is consumed, inflate can still hold output that did not fit the last block;
    // this loop drains it until the stream ends or nothing more comes out.
    while (ok && !ended) {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = out.size() - zs.avail_out;
        written += produced;
        crc = crc32_z(crc, out.data(), produced);
        if (rc == Z_STREAM_END)
            ended = true;
        else if (produced == 0)
            break;
    }
    inflateEnd(&zs);
    // Passes only if the stream reached its end and both the byte count and the CRC match the
    // declared ones. A truncated stream fails because `ended` stays false.
    return ok && ended && written == e.format.size && crc == e.format.crc;
}

// The unused third parameter keeps the signature the same as Zlib's, so Measure can call all three
// the same way.
bool Stream(const Entry& e, Bytes& in, Bytes&) {
    in.resize(kBlock);
    uint64_t seen = 0;
    // The callback only counts bytes. Success is Finish's result together with that count matching
    // the declared size.
    platform::StreamEntryDecoder d(e.format, [&](const uint8_t*, size_t n) { seen += n; });
    for (size_t at = 0; at < e.stored.size(); at += kBlock) {
        const size_t n = std::min(kBlock, e.stored.size() - at);
        std::copy_n(e.stored.begin() + static_cast<std::ptrdiff_t>(at), n, in.begin()); // the read
        d.Feed(in.data(), n);
    }
    return d.Finish() && seen == e.format.size;
}

// The decoder and buffer come from Measure and are reused for every entry of every pass.
bool Whole(const Entry& e, platform::WholeEntryDecoder& d, platform::EntryBuffer& buffer) {
    const auto r = d.Decode(e.stored, e.format, buffer);
    return r.crcMatches && r.data.size() == e.format.size;
}

struct SizeClass {
    const char* name;
    uint64_t from, to; // declared sizes from..to inclusive
};

// The classes are contiguous and do not overlap, from 0 to UINT64_MAX, so each entry falls into
// exactly one of them. For example, 4096 bytes is in "1 B - 4 KiB" and 4097 bytes is in "4 - 64
// KiB".
const SizeClass kClasses[] = {
    {"empty", 0, 0},
    {"1 B - 4 KiB", 1, 4 << 10},
    {"4 - 64 KiB", (4 << 10) + 1, 64 << 10},
    {"64 KiB - 1 MiB", (64 << 10) + 1, 1 << 20},
    {"1 - 16 MiB", (1 << 20) + 1, 16 << 20},
    {"over 16 MiB", (16 << 20) + 1, UINT64_MAX},
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Takes the upper middle element when the count is even; callers always pass at least one run.
    return v[v.size() / 2];
}

struct Timing {
    double zlib, stream, whole; // seconds per pass over the entries
};

// Passes over `entries` by each way, interleaved, `runs` times; the median
// per pass. A pass is repeated until it has inflated about 64 MB or 20,000
// entries, so a class of small entries is not lost in the clock's grain.
Timing Measure(const std::vector<const Entry*>& entries, int runs) {
    uint64_t bytes = 0;
    for (const Entry* e : entries)
        bytes += e->format.size;
    // With 1 MiB in 100 entries, byBytes = 64 and byCount = 200, so reps = 64. A class made only
    // of empty entries has bytes = 0 and is bounded by its count alone.
    const uint64_t byBytes = bytes ? (uint64_t{64} << 20) / bytes : UINT64_MAX;
    const uint64_t byCount = 20000 / entries.size();
    // Clamped to 1..100000, so a class larger than 64 MiB or 20,000 entries still runs once.
    const int reps = static_cast<int>(std::clamp<uint64_t>(std::min(byBytes, byCount), 1, 100000));

    // Shared by all passes, so buffers grow once and later passes do not time allocation.
    platform::WholeEntryDecoder whole;
    Bytes in, out;
    platform::EntryBuffer buffer;
    std::vector<double> z, s, w;
    auto time = [&](auto&& way) {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r)
            for (const Entry* e : entries)
                if (!way(*e))
                    Fail("an entry did not decode to its size and CRC");
        // Divided by reps, so each sample is the time of a single pass.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
    };
    // The three ways alternate within each run, so drift in the machine's speed reaches all of
    // them alike.
    for (int run = 0; run < runs; ++run) {
        z.push_back(time([&](const Entry& e) { return Zlib(e, in, out); }));
        s.push_back(time([&](const Entry& e) { return Stream(e, in, out); }));
        w.push_back(time([&](const Entry& e) { return Whole(e, whole, buffer); }));
    }
    return {Median(z), Median(s), Median(w)};
}

void Report(const char* name, const std::vector<const Entry*>& entries, int runs) {
    // An empty class is skipped, which also keeps Measure from dividing by zero entries.
    if (entries.empty())
        return;
    uint64_t bytes = 0;
    for (const Entry* e : entries)
        bytes += e->format.size;
    const Timing t = Measure(entries, runs);
    const double mb = static_cast<double>(bytes) / (1 << 20);
    // A class with no bytes cannot give MB/s, so it is rated in thousands of entries per second
    // instead.
    auto rate = [&](double s) { return bytes ? mb / s : static_cast<double>(entries.size()) / s / 1000.0; };
    std::printf("  %-16s %6zu entries %9.1f MB | %s zlib %8.1f  stream %8.1f  whole %8.1f | "
                "ratio stream/zlib %.2f  whole/zlib %.2f  whole/stream %.2f\n",
                name, entries.size(), mb, bytes ? "MB/s" : "k entries/s", rate(t.zlib), rate(t.stream),
                rate(t.whole), t.stream / t.zlib, t.whole / t.zlib, t.whole / t.stream);
}

void ReportClasses(const char* title, const std::vector<Entry>& entries, int runs) {
    std::cout << title << "\n";
    for (const SizeClass& c : kClasses) {
        std::vector<const Entry*> in;
        for (const Entry& e : entries)
            if (e.format.size >= c.from && e.format.size <= c.to)
                in.push_back(&e);
        Report(c.name, in, runs);
    }
    std::vector<const Entry*> all;
    for (const Entry& e : entries)
        all.push_back(&e);
    Report("all", all, runs);
}

} // namespace

int main(int argc, char** argv) {
    size_t files = 1000, megabytes = 30;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "bench_inflate: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--files")
            files = std::stoul(next());
        else if (a == "--mb")
            megabytes = std::stoul(next());
        else if (a == "--runs")
            runs = std::stoi(next());
        else if (a == "--full") {
            files = 5000;
            megabytes = 150;
        } else {
            std::cerr << "usage: bench_inflate [--files N] [--mb M] [--runs R] [--full]\n";
            return 2;
        }
    }
    // At least one run keeps Median from reading an empty vector.
    if (files < 10 || runs < 1) {
        std::cerr << "bench_inflate: at least 10 files and one run\n";
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / "update_3_6_bench_inflate";
    // Removes anything left from an earlier run before the tree is made.
    fs::remove_all(work);
    fs::create_directories(work);
    bench_support::MakeReleaseTree(work / "tree", files, megabytes);
    // pack_release reads its password from this file; it must be the same one ReadRelease decrypts
    // with.
    std::ofstream(work / "pack.ini") << "[archive]\npassword = " << kPassword << "\n";
    const fs::path archive = work / "release.zip";
    const std::string pack = Quote(std::string(UPDATER_TOOLS_DIR) + "/pack_release") + " --settings " +
                             Quote((work / "pack.ini").string()) + " " + Quote((work / "tree").string()) +
                             " " + Quote(archive.string()) + " >/dev/null";
    if (std::system(pack.c_str()) != 0)
        Fail("pack_release failed");
    const std::vector<Entry> release = ReadRelease(archive);
    // The entries are held in memory from here on, so the working folder is no longer needed.
    fs::remove_all(work);

    std::cout << "bench_inflate: " << files << " files, " << megabytes << " MB, median of " << runs
              << " runs; zlib = the archive's loop today, stream = zlib + libdeflate's CRC-32, whole = "
                 "libdeflate in memory\n";
    ReportClasses("release packed by pack_release:", release, runs);
    ReportClasses("spread of sizes (zlib, default level):", Spread(), runs);
    return 0;
}
