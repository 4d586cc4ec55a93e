#ifdef _WIN32

#include "platform/connection.h"

#include <windows.h>

namespace platform {

bool InternetConnected() {
    // WinINet is loaded when asked for, so that nothing else has to link it.
    using Query = BOOL(WINAPI*)(LPDWORD flags, DWORD reserved);
    static HMODULE wininet = LoadLibraryW(L"wininet.dll");
    if (!wininet)
        return false;
    static auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(wininet, "InternetGetConnectedState")));
    if (!query)
        return false;
    DWORD flags = 0; // the kind of connection is not needed
    return query(&flags, 0) != FALSE;
}

} // namespace platform

#endif
