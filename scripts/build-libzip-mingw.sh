#!/usr/bin/env bash
# Builds libzip for 64-bit Windows with MinGW-w64 from Debian's source package,
# inside the build tree, and installs it there (static library and headers).
# Nothing of libzip's sources ever enters the repository.
#
#   build-libzip-mingw.sh WORK_DIR TOOLCHAIN_FILE
#
# WORK_DIR/prefix receives the result. When WORK_DIR/prefix/lib/libzip.a is
# there already, nothing is done: a build tree keeps its libzip until it is
# deleted. The source package comes through apt-get source (debian-source.sh).
set -euo pipefail

work=$(mkdir -p "$1" && cd "$1" && pwd)
toolchain=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
prefix="$work/prefix"

if [ -f "$prefix/lib/libzip.a" ] && [ -f "$prefix/include/zip.h" ]; then
    exit 0
fi

log="$work/build.log"
: >"$log"
fail() {
    echo "build-libzip-mingw: $1 (log: $log)" >&2
    tail -n 30 "$log" >&2 || true
    exit 1
}

src=$(bash "$(dirname "$0")/debian-source.sh" libzip "$work/source") || fail "no sources of libzip"

# Only what reading and writing archives needs: zlib, no other compressors,
# no crypto library (the updater decrypts entries itself), no tools.
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    >>"$log" 2>&1 || fail "configuring libzip failed"
cmake --build "$work/build" -j "$(nproc)" >>"$log" 2>&1 || fail "building libzip failed"
cmake --install "$work/build" >>"$log" 2>&1 || fail "installing libzip failed"
[ -f "$prefix/lib/libzip.a" ] || fail "libzip.a was not installed"
