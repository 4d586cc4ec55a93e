# The Windows side of the platform layer, cross-built with MinGW-w64, and its
# tests run under Wine against Wine's real registry. Only the portable files
# that need no ICU and the *_win32.cpp files are built here.
set(UPDATER_WIN_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/paths.cpp ${CMAKE_SOURCE_DIR}/src/platform/settings.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/path_rules.cpp ${CMAKE_SOURCE_DIR}/src/platform/secure_wipe.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/signature.cpp)
file(GLOB UPDATER_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*_win32.cpp)

add_library(updater_platform_win STATIC ${UPDATER_WIN_SOURCES} ${UPDATER_WIN32_SOURCES})
target_include_directories(updater_platform_win PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(updater_platform_win PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# System libraries the *_win32.cpp files use.
target_link_libraries(updater_platform_win PUBLIC advapi32 bcrypt)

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

# Signed files for the CNG verifier, made by the stock openssl tool at build
# time: a vendor's key pair, another key, a file and its signature by each.
set(UPDATER_SIG_DIR ${CMAKE_BINARY_DIR}/signature_fixtures)
find_program(UPDATER_OPENSSL openssl REQUIRED)
add_custom_command(
    OUTPUT ${UPDATER_SIG_DIR}/release.zip.sig
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UPDATER_SIG_DIR}
    COMMAND sh -c "cd '${UPDATER_SIG_DIR}' && for k in vendor stranger; do \
        '${UPDATER_OPENSSL}' ecparam -name prime256v1 -genkey -noout -out $k.key 2>/dev/null && \
        '${UPDATER_OPENSSL}' ec -in $k.key -pubout -out $k.pem 2>/dev/null || exit 1; done && \
        head -c 300000 /dev/urandom > release.zip && \
        '${UPDATER_OPENSSL}' dgst -sha256 -sign stranger.key -out release.zip.stranger.sig release.zip && \
        '${UPDATER_OPENSSL}' dgst -sha256 -sign vendor.key -out release.zip.sig release.zip"
    VERBATIM)
add_custom_target(signature_fixtures DEPENDS ${UPDATER_SIG_DIR}/release.zip.sig)

file(GLOB UPDATER_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform_win/*.cpp)
add_executable(platform_win_tests ${UPDATER_WIN_TEST_SOURCES})
add_dependencies(platform_win_tests signature_fixtures)
# Wine shows the build machine's root as drive Z:.
target_compile_definitions(platform_win_tests PRIVATE UPDATER_SIG_DIR="Z:${UPDATER_SIG_DIR}")
target_include_directories(platform_win_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(platform_win_tests PRIVATE updater_platform_win GTest::gtest GTest::gtest_main GTest::gmock)
# Everything linked in, so Wine needs none of MinGW's DLLs.
target_link_options(platform_win_tests PRIVATE -static)

# Listing the tests is the first Wine run and makes the prefix: give it time.
gtest_discover_tests(platform_win_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES ENVIRONMENT "LANG=C.UTF-8;TZ=UTC")
