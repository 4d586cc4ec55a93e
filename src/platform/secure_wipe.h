// Wiping memory that held a secret (a password), so that it does not linger
// in freed memory, a core file or the swap. The compiler may not drop these
// writes as dead stores.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

void SecureWipe(void* data, size_t size);

// Wipes every byte the string owns (its whole capacity, the short-string
// buffer included) and leaves it empty.
inline void SecureWipe(std::string& s) {
    SecureWipe(s.data(), s.capacity());
    s.clear();
}

// Wipes a string when it goes out of scope, on every path.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& s) : s_(s) {}
    ~WipeOnExit() { SecureWipe(s_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& s_;
};

} // namespace platform
