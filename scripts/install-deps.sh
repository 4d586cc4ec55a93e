#!/usr/bin/env bash
# Installs the Debian packages needed to build, test, benchmark and demo the
# updater. Does nothing when everything is already present.
set -euo pipefail

PACKAGES=(
    # toolchain
    cmake g++ ninja-build pkg-config git
    # sanitizer builds and fuzzers (clang with its runtime libraries)
    clang libclang-rt-14-dev
    # libraries
    qt6-base-dev libicu-dev libzip-dev zlib1g-dev libdeflate-dev libssl-dev
    libcurl4-openssl-dev libsqlcipher-dev
    # tests
    libgtest-dev libgmock-dev googletest libcpp-httplib-dev
    zip unzip 7zip p7zip-full python3 openssl
    # a Russian locale built by the tests (decimal comma, day-first dates)
    locales
    # GUI under a virtual display (demo, screenshots)
    xvfb xauth x11-apps imagemagick fonts-dejavu-core xdotool
    # benchmarks
    libbenchmark-dev bc
    # update_3_6.exe cross-built with MinGW-w64 and tested under Wine: zlib for
    # MinGW; apt-get source (dpkg-dev) for the sources of libzip and cpp-httplib
    g++-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev wine64 wine
    # Wine's bcrypt (signature checks of the Windows build) works through GnuTLS
    libgnutls30
    # the Windows database engine's tests: Wine's odbc32 reaches the SQLite
    # ODBC driver through unixODBC
    unixodbc libsqliteodbc
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]}; run as root or install them" >&2
    exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
