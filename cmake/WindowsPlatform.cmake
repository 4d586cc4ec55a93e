# The Windows side of the platform layer, cross-built with MinGW-w64, and its
# tests run under Wine against Wine's real registry. Only the portable files
# that need no ICU and the *_win32.cpp files are built here.
set(UPDATER_WIN_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/paths.cpp ${CMAKE_SOURCE_DIR}/src/platform/settings.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/install_journal.cpp ${CMAKE_SOURCE_DIR}/src/platform/install_lock.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/fault_injection.cpp)
file(GLOB UPDATER_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*_win32.cpp)

add_library(updater_platform_win STATIC ${UPDATER_WIN_SOURCES} ${UPDATER_WIN32_SOURCES})
target_include_directories(updater_platform_win PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(updater_platform_win PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# System libraries the *_win32.cpp files use.
target_link_libraries(updater_platform_win PUBLIC advapi32 shell32 ole32)

if(NOT UPDATER_BUILD_TESTS)
    return()
endif()

enable_testing()
include(GoogleTest)

# GoogleTest from Debian's sources (package googletest), built with MinGW.
# Our warning flags are for our code, not for GoogleTest's.
set(UPDATER_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${UPDATER_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${UPDATER_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
get_directory_property(UPDATER_SAVED_OPTIONS COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${UPDATER_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${UPDATER_SAVED_OPTIONS}")

# Test programs run through a wrapper that gives them a Wine prefix inside the
# build folder (made on first use), no display and no Wine debug output.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "No emulator to run the Windows tests: install wine64 (Debian package wine64)")
endif()
set(UPDATER_WINE64 ${CMAKE_CROSSCOMPILING_EMULATOR})
get_filename_component(UPDATER_WINE_DIR ${UPDATER_WINE64} DIRECTORY)
find_program(UPDATER_WINESERVER NAMES wineserver64 wineserver PATHS ${UPDATER_WINE_DIR} /usr/lib/wine NO_DEFAULT_PATH
             NO_CACHE REQUIRED)
set(UPDATER_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

file(GLOB UPDATER_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform_win/*.cpp)
add_executable(platform_win_tests ${UPDATER_WIN_TEST_SOURCES})
target_include_directories(platform_win_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(platform_win_tests PRIVATE updater_platform_win GTest::gtest GTest::gtest_main GTest::gmock)
# Everything linked in, so Wine needs none of MinGW's DLLs.
target_link_options(platform_win_tests PRIVATE -static)

# Listing the tests is the first Wine run and makes the prefix: give it time.
gtest_discover_tests(platform_win_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES ENVIRONMENT "LANG=C.UTF-8;TZ=UTC")
