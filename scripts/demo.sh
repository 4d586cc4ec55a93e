#!/usr/bin/env bash
# Builds the updater and a demo kit under ./demo, then runs the update on it:
# in the window when a display is available, else with --silent.
#
#   demo/registry.reg          the user's registry record of the kit (hive file)
#   demo/kit/ВУС дорвет/       the installed launcher module: dorvet.exe, base/MainBase.accdb
#   demo/release/              the tree of the release (a few hundred files, Russian names)
#   demo/updater/update_3_6    the updater, copied alone, with update_3_6.ini and res/res_ad.zip
#   demo/updater/res/MainBase.accdb    the template of the main database (UpdateBase_AD)
#   demo/updater/in/Автошкола.accdb    a driving-school database of release 3.5 to upgrade (UpdateBase_AD)
#   demo/kit/Автошкола/base/SchoolBase.accdb   the recorded driving-school database (UpdateBase)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target update_3_6 pack_release kitdb
BUILD=$ROOT/build/default

DEMO=$ROOT/demo
rm -rf "$DEMO"
KIT="$DEMO/kit/ВУС дорвет"
mkdir -p "$KIT/base" "$DEMO/updater/res" "$DEMO/release"

# The archive password lives in the settings file only: 32 letters and digits.
PASSWORD=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32 || true)
DB_PASSWORD=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 || true)
PLAN_PASSWORD=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 13 || true)
umask 077
cat >"$DEMO/updater/update_3_6.ini" <<EOF
[archive]
password = $PASSWORD

[database]
main_password = $DB_PASSWORD
plan_password = $PLAN_PASSWORD

[registry]
hive = ../registry.reg
EOF
umask 022

cat >"$DEMO/registry.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\vus_dorvet]
"ProgrammPath"="$KIT/"
"ProgrammType"="full"
"ProgrammVersion"="3.5"

[HKEY_CURRENT_USER\\Software\\SchoolBase]
"path"="$DEMO/kit/Автошкола/base/SchoolBase.accdb"
"ProgrammPath"="$DEMO/kit/Автошкола/"
"ProgrammVersion"="3.5"

[HKEY_CURRENT_USER\\Software\\VUSBase]
"ProgrammPath"="$DEMO/kit/ВУС/"

[HKEY_CURRENT_USER\\Software\\VUS_dop]
"ProgrammPath"="$DEMO/kit/ВУС доп/"
"ProgrammVersion"="3.5"
EOF

# The installed kit: the launcher and the main database, encrypted with the
# main database password of the settings (the update only tests that both
# exist), and the driving-school database that the registry records.
printf 'MZ demo launcher\n' >"$KIT/dorvet.exe"
kitdb() { UPDATE_3_6_SETTINGS="$DEMO/updater/update_3_6.ini" "$BUILD/tools/kitdb" --password main "$1" <"$2" >/dev/null; }
KIT_SQL=$ROOT/tools/kitdb/kit
kitdb "$KIT/base/MainBase.accdb" "$KIT_SQL/main_base_template.sql"
mkdir -p "$DEMO/kit/Автошкола/base" "$DEMO/kit/ВУС" "$DEMO/kit/ВУС доп"
kitdb "$DEMO/kit/Автошкола/base/SchoolBase.accdb" "$KIT_SQL/school_base_3_5.sql"

# The database upgrade beside the updater: the main database template, a
# driving-school database to choose, and the folder the copies go to.
mkdir -p "$DEMO/updater/in" "$DEMO/updater/out"
kitdb "$DEMO/updater/res/MainBase.accdb" "$KIT_SQL/main_base_template.sql"
kitdb "$DEMO/updater/in/Автошкола.accdb" "$KIT_SQL/school_base_3_5.sql"
printf 'старая справка\n' >"$KIT/Справка.txt"

# The address databases, categories and training plan (see the README).
bash scripts/demo_references.sh "$DEMO" "$BUILD/tools/kitdb"

# The release: folders and documents with Russian names, some over the kit's
# own files.
REL=$DEMO/release
folders=("ВУС дорвет/Документы/Приказы" "ВУС дорвет/Документы/Журналы" "ВУС дорвет/Шаблоны"
         "ВУС дорвет/base/Отчёты" "Автошкола/Билеты" "Автошкола/Экзамены" "ВУС доп/Программы обучения"
         "ВУС/Учебные планы")
n=0
for f in "${folders[@]}"; do
    mkdir -p "$REL/$f"
    for i in $(seq 1 40); do
        n=$((n + 1))
        {
            echo "Документ № $i из папки «$f»"
            for j in $(seq 1 $((i % 7 + 1))); do echo "Строка $j: обновление 3.6 комплекта «Тавринел»."; done
        } >"$REL/$f/Документ № $i.txt"
    done
done
mkdir -p "$REL/ВУС дорвет/Пустая папка"
printf 'новая справка к версии 3.6\n' >"$REL/ВУС дорвет/Справка.txt"
head -c 200000 /dev/urandom >"$REL/ВУС дорвет/base/Эмблема.bmp"

"$BUILD/tools/pack_release" --settings "$DEMO/updater/update_3_6.ini" "$REL" "$DEMO/updater/res/res_ad.zip"
cp "$BUILD/src/app/update_3_6" "$DEMO/updater/"

echo "demo: kit in $DEMO/kit, updater in $DEMO/updater"
status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: opening the updater's window; press \"Обновить программу\", then \"Выход\""
    (cd "$DEMO" && env -u UPDATE_3_6_SETTINGS -u UPDATE_3_6_REGISTRY ./updater/update_3_6) || status=$?
else
    echo "demo: no display, running update_3_6 --silent (log in demo/update.log)"
    (cd "$DEMO" && env -u UPDATE_3_6_SETTINGS -u UPDATE_3_6_REGISTRY ./updater/update_3_6 --silent >update.log) ||
        status=$?
    head -n 6 "$DEMO/update.log"
    echo "..."
    tail -n 8 "$DEMO/update.log"
    echo "demo: exit code $status ($(grep -c . "$DEMO/update.log") log lines)"
fi

echo
echo "demo: registry afterwards ($DEMO/registry.reg):"
grep -E '^\[|ProgrammVersion' "$DEMO/registry.reg"
echo "demo: $(find "$DEMO/kit" -type f | wc -l) files in the kit; Справка.txt now reads: $(cat "$KIT/Справка.txt")"
echo
echo "demo: the database upgrades can be tried next (see README, \"Database upgrade runs\"):"
echo "  (cd demo && ./updater/update_3_6 --run UpdateBase_AD updater/in/Автошкола.accdb)"
echo "  (cd demo && ./updater/update_3_6 --run UpdateBase)"
exit "$status"
