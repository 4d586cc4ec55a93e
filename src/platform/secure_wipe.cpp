/*
 * Zeroes a buffer with a wipe the compiler may not drop; null or empty does nothing.
 */
#include "platform/secure_wipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

namespace platform {

void SecureWipe(void* data, size_t size) {
    if (!data || size == 0)
        return;
#ifdef _WIN32
    SecureZeroMemory(data, size);
#else
    explicit_bzero(data, size);
#endif
}

} // namespace platform
