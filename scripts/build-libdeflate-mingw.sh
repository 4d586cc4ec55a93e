#!/usr/bin/env bash
# Builds libdeflate for 64-bit Windows with MinGW-w64 from Debian's source
# package, inside the build tree, and installs it there (static library and
# header). Nothing of libdeflate's sources ever enters the repository.
#
#   build-libdeflate-mingw.sh WORK_DIR C_COMPILER ARCHIVER
#
# WORK_DIR/prefix receives the result. When WORK_DIR/prefix/lib/libdeflate.a is
# there already, nothing is done: a build tree keeps its libdeflate until it is
# deleted. The source package comes through apt-get source (debian-source.sh).
set -euo pipefail

work=$(mkdir -p "$1" && cd "$1" && pwd)
cc=$2
ar=$3
prefix="$work/prefix"

if [ -f "$prefix/lib/libdeflate.a" ] && [ -f "$prefix/include/libdeflate.h" ]; then
    exit 0
fi

log="$work/build.log"
: >"$log"
fail() {
    echo "build-libdeflate-mingw: $1 (log: $log)" >&2
    tail -n 30 "$log" >&2 || true
    exit 1
}

src=$(bash "$(dirname "$0")/debian-source.sh" libdeflate "$work/source") || fail "no sources of libdeflate"

# Only what the updater uses: raw DEFLATE decompression and CRC-32 (the gzip
# part brings the CRC). No compressor, no zlib wrapper, which also leaves out
# the AVX2 Adler-32: GCC cannot align 32-byte vectors on the Win64 stack, while
# what stays (the BMI2 decompressor, the PCLMUL CRC-32 on 16-byte vectors) is
# safe there. The library's own makefile builds it (the ".lib" name is what it
# calls a static library for Windows); a fresh copy of the sources each time.
rm -rf "$work/build"
cp -r "$src" "$work/build"
make -C "$work/build" -j "$(nproc)" CC="$cc" AR="$ar" DECOMPRESSION_ONLY=1 DISABLE_ZLIB=1 DISABLE_SHARED=1 \
    libdeflatestatic.lib >>"$log" 2>&1 || fail "building libdeflate failed"
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/build/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
cp "$work/build/libdeflate.h" "$prefix/include/libdeflate.h"
[ -f "$prefix/lib/libdeflate.a" ] || fail "libdeflate.a was not installed"
