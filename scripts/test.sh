#!/usr/bin/env bash
# Builds everything and runs every test: the native suite (warnings are
# errors), the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# a short run of every fuzz harness, then update_3_6.exe and its tests
# cross-built with MinGW-w64 and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset default -DUPDATER_WERROR=ON >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"

# The whole native suite again, built by clang with the sanitizers.
cmake --preset sanitize -DUPDATER_WERROR=ON >/dev/null
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize -j "$(nproc)"

# Every parser under libFuzzer for a bounded time (scripts/fuzz.sh SECONDS
# makes a longer run).
bash scripts/fuzz.sh "${UPDATER_FUZZ_SECONDS:-20}"

# The Windows tests run under Wine in a prefix of their own inside
# build/mingw (made on first use, headless; see cmake/wine-run.sh.in).
cmake --preset mingw -DUPDATER_WERROR=ON >/dev/null
cmake --build --preset mingw -j "$(nproc)"
status=0
ctest --preset mingw -j "$(nproc)" </dev/null || status=$?
# Let Wine's server and services stop before we return.
build/mingw/wine-run.sh --shutdown || true
exit "$status"
