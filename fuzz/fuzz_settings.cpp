// Reads a settings file: values or a SettingsError, nothing else.
#include <string_view>

#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        platform::Settings::Parse(std::string_view(reinterpret_cast<const char*>(data), size),
                                  "/fuzz/update_3_6.ini");
    } catch (const platform::SettingsError&) {
    }
    return 0;
}
