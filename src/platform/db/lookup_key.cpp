#include "platform/db/lookup_key.h"

#include <cmath>
#include <optional>

#include <cstring>

#include "platform/text.h"

namespace platform::db {

namespace {

// The folded form of the letters D0 80..D0 BF (U+0400..U+043F), both bytes:
// Ѐ..Џ become ѐ..џ (D1 90..), А..П а..п (D0 B0..), Р..Я р..я (D1 80..).
constexpr auto kFoldD0 = [] {
    struct {
        uint8_t lead[64], trail[64];
    } t{};
    for (int i = 0; i < 64; ++i) {
        const int cp = 0x400 + i;
        const int folded = cp < 0x410 ? cp + 0x50 : cp < 0x430 ? cp + 0x20 : cp;
        t.lead[i] = static_cast<uint8_t>(0xC0 | (folded >> 6));
        t.trail[i] = static_cast<uint8_t>(0x80 | (folded & 0x3F));
    }
    return t;
}();

template <typename T> void AppendRaw(std::string& out, char tag, T v) {
    out += tag;
    char buf[sizeof v];
    std::memcpy(buf, &v, sizeof v);
    out.append(buf, sizeof v);
}

void AppendNumber(std::string& out, double d) {
    if (std::nearbyint(d) == d && std::fabs(d) < 9.2e18)
        AppendRaw(out, 'I', static_cast<int64_t>(d));
    else
        AppendRaw(out, 'F', d);
}

} // namespace

// Appends the text with letter case folded (simple folding, as the collation
// compares). Lookups fold every key text, so the common scripts take short
// ways: plain ASCII eight bytes at a time, Russian letters by table.
void AppendFolded(std::string& out, std::string_view s) {
    const size_t at = out.size();
    // A character folds to at most three bytes for each of its bytes (an
    // invalid byte becomes U+FFFD).
    out.resize(at + 3 * s.size());
    auto* q = reinterpret_cast<uint8_t*>(out.data() + at);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = static_cast<int32_t>(s.size());
    int32_t i = 0, n = 0;
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (i < len) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            uint64_t w;
            if (i + 8 <= len && (std::memcpy(&w, p + i, 8), !(w & kHigh))) {
                // Per byte, without carries between bytes: the high bit of
                // "byte + (0x80 - 'A')" tells byte >= 'A', that of
                // "byte + (0x80 - 'Z' - 1)" byte > 'Z'; capitals get 0x20.
                const uint64_t fromA = w + kOnes * (0x80 - 'A');
                const uint64_t pastZ = w + kOnes * (0x80 - 'Z' - 1);
                w |= (fromA & ~pastZ & kHigh) >> 2;
                std::memcpy(q + n, &w, 8);
                i += 8;
                n += 8;
            } else {
                q[n++] = (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 0x20) : b;
                ++i;
            }
            continue;
        }
        if (i + 1 < len && (p[i + 1] & 0xC0) == 0x80) {
            const uint8_t t = p[i + 1];
            if (b == 0xD0) {
                q[n] = kFoldD0.lead[t & 0x3F];
                q[n + 1] = kFoldD0.trail[t & 0x3F];
                i += 2;
                n += 2;
                continue;
            }
            if (b == 0xD1 && t < 0xA0) { // р..я, ѐ..џ
                q[n] = b;
                q[n + 1] = t;
                i += 2;
                n += 2;
                continue;
            }
        }
        // Any other character: the platform's own folding of it (ICU or the
        // Windows API).
        const int32_t start = i++;
        while (i < len && i - start < 4 && (p[i] & 0xC0) == 0x80)
            ++i;
        const std::string folded =
            FoldCase(std::string_view(s.data() + start, static_cast<size_t>(i - start)));
        std::memcpy(q + n, folded.data(), folded.size());
        n += static_cast<int32_t>(folded.size());
    }
    out.resize(at + static_cast<size_t>(n));
}

bool AppendKeyPart(std::string& out, const Value& v, FieldType t) {
    using K = Value::Kind;
    if (v.IsNull()) {
        out += 'N';
        return true;
    }
    switch (t) {
    case FieldType::AutoInc:
    case FieldType::Integer:
    case FieldType::Float:
        switch (v.kind()) {
        case K::Integer:
            AppendRaw(out, 'I', v.Int());
            return true;
        case K::Float:
            AppendNumber(out, v.Float());
            return true;
        case K::Boolean:
            AppendRaw(out, 'I', int64_t{v.Bool() ? -1 : 0});
            return true;
        case K::Text:
            if (auto n = ParseInteger(v.Text())) {
                AppendRaw(out, 'I', *n);
                return true;
            }
            if (auto d = ParseNumber(v.Text())) {
                AppendNumber(out, *d);
                return true;
            }
            return false;
        default:
            return false;
        }
    case FieldType::Boolean: {
        std::optional<bool> b;
        if (v.kind() == K::Boolean)
            b = v.Bool();
        else if (v.kind() == K::Integer)
            b = v.Int() != 0;
        else if (v.kind() == K::Float)
            b = v.Float() != 0;
        else if (v.kind() == K::Text)
            b = ParseBoolean(v.Text());
        if (!b)
            return false;
        out += *b ? "B1" : "B0";
        return true;
    }
    case FieldType::DateTime: {
        std::optional<DateTime> d;
        if (v.kind() == K::DateTime)
            d = v.Date();
        else if (v.kind() == K::Text)
            d = DateTime::Parse(v.Text());
        if (!d)
            return false;
        out += 'D';
        out += d->Iso();
        return true;
    }
    case FieldType::WideString:
    case FieldType::Unknown:
        break;
    }
    // Texts: the folded text, its length first so that keys of several
    // fields cannot run into each other.
    const size_t at = out.size();
    AppendRaw(out, t == FieldType::WideString ? 'T' : 'U', uint32_t{0});
    if (v.kind() == K::Text)
        AppendFolded(out, v.Text());
    else
        AppendFolded(out, v.ToText());
    const auto n = static_cast<uint32_t>(out.size() - at - 1 - sizeof(uint32_t));
    std::memcpy(&out[at + 1], &n, sizeof n);
    return true;
}

} // namespace platform::db
