#!/usr/bin/env bash
# Fetches and unpacks a Debian source package into a folder of the build tree
# (never into the repository) and prints the folder of its sources.
#
#   debian-source.sh PACKAGE DEST_DIR
#
# Kept once fetched: DEST_DIR/PACKAGE-*/ is used as it is. When no deb-src
# entry is configured, one is added beside the system's deb entries
# (/etc/apt/sources.list.d/update_3_6-src.sources, as root).
set -euo pipefail

package=$1
dest=$(mkdir -p "$2" && cd "$2" && pwd)
log="$dest/apt.log"

fail() {
    echo "debian-source: $1 (log: $log)" >&2
    tail -n 20 "$log" >&2 || true
    exit 1
}

found() {
    ls -d "$dest/$package"-*/ 2>/dev/null | head -n 1
}

if [ -n "$(found)" ]; then
    found
    exit 0
fi
: >"$log"

have_deb_src() {
    grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! have_deb_src; then
    [ "$(id -u)" -eq 0 ] || fail "no deb-src entry in the apt sources; run once as root to add one"
    src_list=/etc/apt/sources.list.d/update_3_6-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src_list"
    elif [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' >"${src_list%.sources}.list"
    else
        fail "no apt sources to derive a deb-src entry from"
    fi
    apt-get update -q >>"$log" 2>&1 || fail "apt-get update failed"
fi

if ! (cd "$dest" && apt-get source -q "$package") >>"$log" 2>&1; then
    # The package lists may predate the entry (a fresh machine).
    [ "$(id -u)" -eq 0 ] && apt-get update -q >>"$log" 2>&1 &&
        (cd "$dest" && apt-get source -q "$package") >>"$log" 2>&1 ||
        fail "apt-get source $package failed"
fi
[ -n "$(found)" ] || fail "apt-get source $package left no $package-* folder"
found
