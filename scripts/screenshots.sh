#!/usr/bin/env bash
# The README's pictures of the window after a completed update: the Qt window
# on Linux (docs/window-qt.png) and update_3_6.exe's own Win32 window under
# Wine (docs/window-wine.png), each on a virtual display (Xvfb). Each takes
# the same small release over a kit, pressed "Обновить программу" by xdotool.
#
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target update_3_6 pack_release >/dev/null
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target update_3_6 >/dev/null

WORK=$(mktemp -d "$ROOT/build/screenshots.XXXXXX")
DISPLAY_NUMBER=:87
Xvfb "$DISPLAY_NUMBER" -screen 0 1000x560x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
export WINEPREFIX=$WORK/prefix
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; kill $XVFB 2>/dev/null || true; rm -rf "$WORK"' EXIT
export DISPLAY=$DISPLAY_NUMBER
unset UPDATE_3_6_SETTINGS UPDATE_3_6_REGISTRY
PASSWORD=Sc7Rn2Qp9Lm4Kj8Hg3Fd6Sa1Zx5Cv0Bn

# The release: a few folders of documents with Russian names.
for f in "ВУС дорвет/Документы/Приказы" "ВУС дорвет/Шаблоны" "Автошкола/Билеты" "ВУС доп/Программы обучения"; do
    mkdir -p "$WORK/release/$f"
    for i in 1 2 3 4 5 6; do
        printf 'Документ № %s, обновление 3.6\n' "$i" >"$WORK/release/$f/Документ № $i.txt"
    done
done
printf '[archive]\npassword = %s\n' "$PASSWORD" >"$WORK/pack.ini"
build/default/tools/pack_release --settings "$WORK/pack.ini" "$WORK/release" "$WORK/res_ad.zip" >/dev/null

# An updater folder and a kit below `base`; the kit's record is made by the caller.
make_kit() {
    local base=$1 exe=$2 ini=$3
    mkdir -p "$base/updater/res" "$base/kit/ВУС дорвет/base"
    cp "$exe" "$base/updater/"
    cp "$WORK/res_ad.zip" "$base/updater/res/"
    printf '%b' "$ini" >"$base/updater/update_3_6.ini"
    printf 'MZ\n' >"$base/kit/ВУС дорвет/dorvet.exe"
    printf 'db\n' >"$base/kit/ВУС дорвет/base/MainBase.accdb"
}

# Waits for the window, presses "Обновить программу" (the middle of Button3,
# below the menu), waits for `done` to succeed, and takes the window.
shoot() {
    local out=$1 done=$2 wid
    wid=$(timeout 60 xdotool search --sync --onlyvisible --name "Обновление программы Велеста" | head -n 1)
    sleep 2
    xdotool mousemove --window "$wid" 183 150 click 1
    for _ in $(seq 60); do
        if eval "$done"; then break; fi
        sleep 0.5
    done
    sleep 2
    import -window "$wid" "$WORK/shot.png"
    convert "$WORK/shot.png" -colors 48 "png8:$out"
}

# Qt on Linux, the record in a hive file.
make_kit "$WORK/linux" build/default/src/app/update_3_6 "[archive]\npassword = $PASSWORD\n[registry]\nhive = ../registry.reg\n"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\vus_dorvet]\n"ProgrammPath"="%s/"\n"ProgrammVersion"="3.5"\n' \
    "$WORK/linux/kit/ВУС дорвет" >"$WORK/linux/registry.reg"
"$WORK/linux/updater/update_3_6" &
QT=$!
shoot docs/window-qt.png "grep -q '\"3.6\"' '$WORK/linux/registry.reg'"
kill "$QT" 2>/dev/null || true

# The Win32 window under Wine, the record in Wine's registry.
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
make_kit "$WINEPREFIX/drive_c" build/mingw/src/app/update_3_6.exe "[archive]\r\npassword = $PASSWORD\r\n"
/usr/lib/wine/wine64 reg add 'HKCU\Software\vus_dorvet' /v ProgrammPath /d 'C:\kit\ВУС дорвет\' /f >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKCU\Software\vus_dorvet' /v ProgrammVersion /d 3.5 /f >/dev/null 2>&1
/usr/lib/wine/wine64 'C:\updater\update_3_6.exe' >/dev/null 2>&1 &
shoot docs/window-wine.png \
    "/usr/lib/wine/wine64 reg query 'HKCU\Software\VUS_dop' /v ProgrammVersion 2>/dev/null | grep -q '3\.6'"

ls -l docs/window-qt.png docs/window-wine.png
