#!/usr/bin/env bash
# The demo kit's address databases, vehicle categories and training plan, for
# TransferAdress, Update_base_adress, FillCategory_tc, FillNewCategory_tc and
# Update_vus_845. Called by demo.sh once the kit's folders and the settings exist:
#
#   demo_references.sh DEMO KITDB
#
#   DEMO/updater/res/adress.accdb   template of the shared address database (twelve reference tables)
#   DEMO/updater/res/soato.accdb    the SOATO table that Update_base_adress copies
#   DEMO/updater/res/vus_845.accdb  the retraining plan, encrypted with the plan password
#   DEMO/updater/adress.accdb       the address database beside the updater (gets soato_adress)
#   DEMO/kit/ВУС дорвет/OtherBase/  where TransferAdress makes the shared address database
#   DEMO/kit/{ВУС,Автошкола,ВУС доп}/adress.accdb   the modules' address databases
#   DEMO/kit/ВУС/base/VUSBase.accdb the military-specialty kit database (main password)
set -euo pipefail
DEMO=$1
KITDB=$2
export UPDATE_3_6_SETTINGS="$DEMO/updater/update_3_6.ini"

TABLES=(region raion nasel_punkt street grajdanstvo doc_type organ_passport nas_punkt_nazv medicine
        soato_adress birthdayPlace RegionMed)

# A reference table: an integer key and a name (soato_adress: soato_id, soato_name).
create() {
    local p=$1
    [ "$1" = soato_adress ] && p=soato
    echo "CREATE TABLE $1 (${p}_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY, ${p}_name VARCHAR(255))"
}
row() {
    local p=$1
    [ "$1" = soato_adress ] && p=soato
    echo "INSERT INTO $1 (${p}_id, ${p}_name) VALUES ($2, '$3')"
}

# An address database with every reference table and the rows given on stdin.
address_db() {
    local file=$1
    { for t in "${TABLES[@]}"; do create "$t"; done; cat; } | "$KITDB" "$file" >/dev/null
}

mkdir -p "$DEMO/kit/ВУС дорвет/OtherBase" "$DEMO/kit/ВУС/base" "$DEMO/kit/Автошкола" "$DEMO/kit/ВУС доп"

address_db "$DEMO/updater/res/adress.accdb" <<EOF
$(row region 1 'Минская область')
$(row doc_type 1 'Паспорт')
$(row grajdanstvo 1 'Республика Беларусь')
EOF
# The modules: some rows in common, some their own; the driving school's
# database has only a few of the reference tables.
address_db "$DEMO/kit/ВУС/adress.accdb" <<EOF
$(row region 1 'Минская область')
$(row region 2 'Брестская область')
$(row raion 10 'Пинский район')
$(row medicine 1 'Пинская ЦРБ')
$(row soato_adress 1254501000 'Пинск')
EOF
{
    create region
    row region 2 'Брестская обл. (так записано в АД)'
    row region 3 'Гомельская область'
    create street
    row street 1 'ул. Ленина'
    row street 2 'пр. Независимости'
} | "$KITDB" "$DEMO/kit/Автошкола/adress.accdb" >/dev/null
address_db "$DEMO/kit/ВУС доп/adress.accdb" <<EOF
$(row region 4 'Витебская область')
$(row birthdayPlace 1 'г. Минск')
$(row RegionMed 1 'Минский областной военкомат')
EOF

# Update_base_adress: its source and the address database beside the updater.
"$KITDB" "$DEMO/updater/res/soato.accdb" >/dev/null <<'SQL'
CREATE TABLE soato (soato_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY, soato_name VARCHAR(255))
INSERT INTO soato (soato_id, soato_name) VALUES (1254501000, 'г. Пинск')
INSERT INTO soato (soato_id, soato_name) VALUES (1201000000, 'г. Брест')
INSERT INTO soato (soato_id, soato_name) VALUES (1256801000, 'г. Столин')
SQL
# The address database beside the updater, in its older form without soato_adress.
for t in "${TABLES[@]}"; do [ "$t" = soato_adress ] || create "$t"; done | "$KITDB" "$DEMO/updater/adress.accdb" >/dev/null

# The military-specialty kit database (main password) and the plan database
# (plan password): categories, subjects and the plan, each with its own
# identifiers.
CATEGORIES="CREATE TABLE category_tc (category_tc_id AUTOINCREMENT PRIMARY KEY, category_tc_name VARCHAR(255), category_tc_description VARCHAR(255), category_tc_gibdd VARCHAR(255))"
SUBJECTS="CREATE TABLE teach_obj (teach_obj_id AUTOINCREMENT PRIMARY KEY, teach_obj_name VARCHAR(255), teach_obj_cycle VARCHAR(255), teach_obj_sokr VARCHAR(255), teach_crypt VARCHAR(255), teach_drive BIT)"
PLAN="CREATE TABLE edu_plan (edu_plan_id AUTOINCREMENT PRIMARY KEY, category_tc_id INTEGER, teach_obj_id INTEGER, edu_plan_theory INTEGER, edu_plan_lpz INTEGER, edu_plan_practice INTEGER, edu_plan_prom_attest INTEGER)"
category() { echo "INSERT INTO category_tc (category_tc_name, category_tc_description) VALUES ('$1', '$2')"; }
subject() {
    echo "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr, teach_crypt, teach_drive) VALUES ('$1', '$2', '$3', '$4', $5)"
}
plan() {
    echo "INSERT INTO edu_plan (category_tc_id, teach_obj_id, edu_plan_theory, edu_plan_lpz, edu_plan_practice, edu_plan_prom_attest) VALUES ($1, $2, $3, $4, $5, $6)"
}

{
    echo "$CATEGORIES"; echo "$SUBJECTS"; echo "$PLAN"
    for v in 124 280 283 837 '837 э/м' 838 845 846 859 982; do category "ВУС-$v" "Подготовка водителей, ВУС-$v"; done
    subject 'Устройство и техническое обслуживание ТС' 'Общепрофессиональный' 'УиТО' 'У-01' false
    subject 'Основы управления ТС и безопасность движения' 'Общепрофессиональный' 'ОУиБД' 'О-02' false
    plan 1 1 40 20 0 2
    plan 1 2 30 10 0 2
} | "$KITDB" --password main "$DEMO/kit/ВУС/base/VUSBase.accdb" >/dev/null

{
    echo "$CATEGORIES"; echo "$SUBJECTS"; echo "$PLAN"
    category 'ВУС-837' 'Подготовка водителей категории «C»'
    category 'ВУС-845 (переподготовка с B на D)' 'Переподготовка с категории «B» на категорию «D»'
    subject 'Вождение ТС' 'Специальный' 'Вожд' 'В-10' true
    subject 'основы управления тс и безопасность движения' 'ОБЩЕПРОФЕССИОНАЛЬНЫЙ' 'оуибд' 'О-02' false
    subject 'Перевозка пассажиров' 'Специальный' 'ПП' 'П-11' false
    plan 1 1 0 0 60 1
    plan 2 1 2 0 48 1
    plan 2 2 12 4 0 1
    plan 2 3 16 6 0 2
} | "$KITDB" --password plan "$DEMO/updater/res/vus_845.accdb" >/dev/null
