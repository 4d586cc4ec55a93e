#!/usr/bin/env bash
# Builds everything and runs every test: the native suite, then update_3_6.exe
# and its tests cross-built with MinGW-w64 and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"

# The Windows tests run under Wine in a prefix of their own inside
# build/mingw (made on first use, headless; see cmake/wine-run.sh.in).
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$(nproc)"
status=0
ctest --preset mingw -j "$(nproc)" </dev/null || status=$?
# Let Wine's server and services stop before we return.
build/mingw/wine-run.sh --shutdown || true
exit "$status"
