# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, so std::thread and std::mutex are there). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Debian's wine64 package puts its loader under /usr/lib/wine, not on PATH
# (/usr/bin/wine is a wrapper that prefers a 32-bit loader).
find_program(UPDATER_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CACHE)
if(UPDATER_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${UPDATER_WINE64})
endif()
