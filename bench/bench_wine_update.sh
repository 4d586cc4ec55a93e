#!/usr/bin/env bash
# update_3_6.exe --silent under Wine against the native Linux build's
# update_3_6 --silent, on the same release archive over an installation of the
# same tree, in the same run. Prints the medians and the ratio Wine / native.
#
#   bench/bench_wine_update.sh [--files N] [--mb M] [--runs R]
#
# Needs build/default (update_3_6, pack_release) and build/mingw
# (update_3_6.exe); builds what is missing. Wine runs in a prefix of its own
# (build/mingw/bench-prefix) whose server is kept up for the whole run, as a
# Windows machine keeps its services up: each run pays the start of a Windows
# process, not the start of Wine. The start alone is measured too
# (update_3_6.exe --help against update_3_6 --help).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

files=1000
mb=30
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
    --files) files=$2; shift 2 ;;
    --mb) mb=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--mb M] [--runs R]" >&2; exit 2 ;;
    esac
done

cmake --preset default >/dev/null
cmake --build --preset default --target update_3_6 pack_release >/dev/null
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target update_3_6 >/dev/null
NATIVE=$ROOT/build/default/src/app/update_3_6
EXE=$ROOT/build/mingw/src/app/update_3_6.exe

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX=$ROOT/build/mingw/bench-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY WAYLAND_DISPLAY UPDATE_3_6_SETTINGS UPDATE_3_6_REGISTRY
if [ ! -f "$WINEPREFIX/.ready" ]; then
    rm -rf "$WINEPREFIX"
    "$WINE" wineboot --init >/dev/null 2>&1 && "$WINESERVER" -w
    touch "$WINEPREFIX/.ready"
fi
"$WINESERVER" -p # persistent until -k below
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT

WORK=$(mktemp -d "$ROOT/build/bench-wine.XXXXXX")
WIN_WORK=$WINEPREFIX/drive_c/bench
rm -rf "$WIN_WORK"
trap '"$WINESERVER" -k 2>/dev/null || true; rm -rf "$WORK" "$WIN_WORK"' EXIT
PASSWORD=Bn4Vc3Xz2Lk1Jh9Gf8Ds7Aq6Wp5Oi4Uy

# A release-like tree: documents in two levels of folders, incompressible
# data and text, Russian names.
python3 - "$WORK/release" "$files" "$mb" <<'PY'
import os, random, sys
root, files, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(36)
per = mb * 1024 * 1024 // files
for i in range(files):
    folder = os.path.join(root, "ВУС дорвет", f"Раздел {i % 20:02d}", f"Папка {i % 7}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"Документ {i:05d}.txt" if i % 3 else f"Данные {i:05d}.bin"), "wb") as f:
        if i % 3:
            line = f"Строка документа {i}: обновление комплекта до версии 3.6.\n".encode()
            f.write((line * (per // len(line) + 1))[:per])
        else:
            f.write(rnd.randbytes(per))
PY
printf '[archive]\npassword = %s\n' "$PASSWORD" >"$WORK/pack.ini"
"$ROOT/build/default/tools/pack_release" --settings "$WORK/pack.ini" "$WORK/release" "$WORK/res_ad.zip" >/dev/null

# Linux: the updater beside its res folder, the kit's record in a hive file.
mkdir -p "$WORK/linux/updater/res" "$WORK/linux/kit/ВУС дорвет/base"
cp "$NATIVE" "$WORK/linux/updater/"
cp "$WORK/res_ad.zip" "$WORK/linux/updater/res/"
printf '[archive]\npassword = %s\n[registry]\nhive = ../registry.reg\n' "$PASSWORD" >"$WORK/linux/updater/update_3_6.ini"
printf 'MZ\n' >"$WORK/linux/kit/ВУС дорвет/dorvet.exe"
printf 'db\n' >"$WORK/linux/kit/ВУС дорвет/base/MainBase.accdb"
cat >"$WORK/linux/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\vus_dorvet]
"ProgrammPath"="$WORK/linux/kit/ВУС дорвет/"
"ProgrammVersion"="3.5"
REG

# Windows: the same on the prefix's drive C:, the record in Wine's registry.
mkdir -p "$WIN_WORK/updater/res" "$WIN_WORK/kit/ВУС дорвет/base"
cp "$EXE" "$WIN_WORK/updater/"
cp "$WORK/res_ad.zip" "$WIN_WORK/updater/res/"
printf '[archive]\r\npassword = %s\r\n' "$PASSWORD" >"$WIN_WORK/updater/update_3_6.ini"
printf 'MZ\n' >"$WIN_WORK/kit/ВУС дорвет/dorvet.exe"
printf 'db\n' >"$WIN_WORK/kit/ВУС дорвет/base/MainBase.accdb"
"$WINE" reg add 'HKCU\Software\vus_dorvet' /v ProgrammPath /d 'C:\bench\kit\ВУС дорвет\' /f >/dev/null 2>&1
"$WINE" reg add 'HKCU\Software\vus_dorvet' /v ProgrammVersion /d 3.5 /f >/dev/null 2>&1

# Median wall time in seconds of R runs of a command (after one run that
# installs the tree, so every measured run updates an installation).
median() {
    local times=()
    "$@" >/dev/null 2>&1 || { echo "bench_wine_update: failed: $*" >&2; exit 1; }
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || { echo "bench_wine_update: failed: $*" >&2; exit 1; }
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc -l)")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

native=$(median "$WORK/linux/updater/update_3_6" --silent)
wine=$(median "$WINE" 'C:\bench\updater\update_3_6.exe' --silent)
native_start=$(median "$WORK/linux/updater/update_3_6" --help)
wine_start=$(median "$WINE" 'C:\bench\updater\update_3_6.exe' --help)

entries=$(find "$WORK/release" | wc -l)
printf 'release: %d files, %d MB (%d entries), %s MB archive; %d runs, medians\n' "$files" "$mb" "$((entries - 1))" \
    "$(du -m "$WORK/res_ad.zip" | cut -f1)" "$runs"
printf '%-44s %8.3f s\n' "update_3_6 --silent (Linux, native)" "$native"
printf '%-44s %8.3f s\n' "update_3_6.exe --silent (Wine)" "$wine"
printf '%-44s %8.3f s\n' "update_3_6 --help (Linux, start only)" "$native_start"
printf '%-44s %8.3f s\n' "update_3_6.exe --help (Wine, start only)" "$wine_start"
printf 'ratio Wine / native, --silent:              %6.2f\n' "$(echo "$wine / $native" | bc -l)"
printf 'ratio Wine / native, --silent less start:   %6.2f\n' \
    "$(echo "($wine - $wine_start) / ($native - $native_start)" | bc -l)"
