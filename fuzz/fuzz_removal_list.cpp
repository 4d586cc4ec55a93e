// Reads a removal list as RemoveFiles does (the first byte picks the code
// page) and puts every line through the path rules: a name they accept has
// only plain components and stays below the base.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"
#include "platform/path_rules.h"
#include "platform/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const int pages[] = {1251, 866, 1252, 65001};
    const int page = pages[data[0] % 4];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const auto& line : platform::DecodeTextLines(bytes, page)) {
        const auto parts = platform::ComponentsBelow(platform::NativeRel(line));
        if (!parts)
            continue;
        for (const auto& p : *parts)
            if (p.empty() || p == "." || p.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
                p.find_first_not_of(". ") == std::string::npos) {
                std::fprintf(stderr, "unsafe component accepted: [%s]\n", p.c_str());
                std::abort();
            }
        const auto joined = platform::JoinBelow("/base", platform::NativeRel(line));
        if (!joined || joined->rfind("/base/", 0) != 0)
            std::abort();
    }
    return 0;
}
