# update_3_6.exe for 64-bit Windows, cross-built with MinGW-w64: the platform
# layer on the Windows API, the window logic, the native Win32 view and the
# program entry; the tests run under Wine against Wine's registry, file system
# and network stack. Everything is linked statically, so the executable needs
# no DLL beside it but Windows' own.

# GCC 12 warns of overlapping copies inside std::string's own appends at -O3
# (GCC bug 105329); the warning says nothing of our code.
add_compile_options(-Wno-restrict)

# libzip from Debian's source package, built once into this build tree by our
# script (nothing of its sources enters the repository); zlib from Debian's
# MinGW package (libz-mingw-w64-dev).
set(UPDATER_LIBZIP_DIR ${CMAKE_BINARY_DIR}/third_party/libzip)
if(NOT EXISTS ${UPDATER_LIBZIP_DIR}/prefix/lib/libzip.a)
    message(STATUS "Building libzip for MinGW from Debian's source package (once per build tree)")
    execute_process(
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-libzip-mingw.sh ${UPDATER_LIBZIP_DIR}
                ${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
        RESULT_VARIABLE UPDATER_LIBZIP_RESULT)
    if(NOT UPDATER_LIBZIP_RESULT EQUAL 0)
        message(FATAL_ERROR "libzip for MinGW could not be built (see above)")
    endif()
endif()
find_library(UPDATER_MINGW_ZLIB NAMES libz.a REQUIRED)
add_library(updater_libzip INTERFACE)
target_include_directories(updater_libzip SYSTEM INTERFACE ${UPDATER_LIBZIP_DIR}/prefix/include)
target_compile_definitions(updater_libzip INTERFACE ZIP_STATIC)
target_link_libraries(updater_libzip INTERFACE ${UPDATER_LIBZIP_DIR}/prefix/lib/libzip.a ${UPDATER_MINGW_ZLIB}
                                               advapi32 bcrypt)

# libdeflate (the in-memory inflate and CRC-32 of archive entries) from Debian's
# source package, built the same way by our script.
set(UPDATER_LIBDEFLATE_DIR ${CMAKE_BINARY_DIR}/third_party/libdeflate)
if(NOT EXISTS ${UPDATER_LIBDEFLATE_DIR}/prefix/lib/libdeflate.a)
    message(STATUS "Building libdeflate for MinGW from Debian's source package (once per build tree)")
    execute_process(
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-libdeflate-mingw.sh ${UPDATER_LIBDEFLATE_DIR}
                ${CMAKE_C_COMPILER} ${CMAKE_AR}
        RESULT_VARIABLE UPDATER_LIBDEFLATE_RESULT)
    if(NOT UPDATER_LIBDEFLATE_RESULT EQUAL 0)
        message(FATAL_ERROR "libdeflate for MinGW could not be built (see above)")
    endif()
endif()
add_library(updater_libdeflate INTERFACE)
target_include_directories(updater_libdeflate SYSTEM INTERFACE ${UPDATER_LIBDEFLATE_DIR}/prefix/include)
target_link_libraries(updater_libdeflate INTERFACE ${UPDATER_LIBDEFLATE_DIR}/prefix/lib/libdeflate.a)

add_subdirectory(src/platform)
add_subdirectory(src/window)
add_subdirectory(src/win32)
add_subdirectory(src/app)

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
# The database engine's tests reach Debian's SQLite ODBC driver through Wine's
# odbc32 and unixODBC. The driver is named in an odbcinst.ini of this build
# tree, which the wrapper names to unixODBC (ODBCSYSINI): nothing of the
# system's ODBC configuration is read or changed.
find_file(UPDATER_SQLITE_ODBC_DRIVER libsqlite3odbc.so PATHS /usr/lib/x86_64-linux-gnu/odbc /usr/lib/odbc
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT UPDATER_SQLITE_ODBC_DRIVER)
    message(FATAL_ERROR "The SQLite ODBC driver is missing: install libsqliteodbc and unixodbc")
endif()
set(UPDATER_ODBC_DIR ${CMAKE_BINARY_DIR}/odbc)
file(WRITE ${UPDATER_ODBC_DIR}/odbcinst.ini
     "[SQLite3 ODBC (update_3_6 tests)]\nDescription=SQLite 3 ODBC driver for the database engine's tests\n"
     "Driver=${UPDATER_SQLITE_ODBC_DRIVER}\n")
file(WRITE ${UPDATER_ODBC_DIR}/odbc.ini "")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

add_subdirectory(tests/platform_win)
