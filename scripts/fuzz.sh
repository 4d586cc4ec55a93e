#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset "fuzz": clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), makes their seed corpora and runs each harness
# for SECONDS (default 20), printing the executions of each. A crash, a leak,
# a sanitizer report or a broken invariant ends the run with exit code 1; the
# input that made it is left in build/fuzz/run/findings/<harness>/.
#   bash scripts/fuzz.sh            the short run CI makes
#   bash scripts/fuzz.sh 600        a longer run (ten minutes a harness)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

run=build/fuzz/run
rm -rf "$run/seeds"
python3 scripts/fuzz_seeds.py "$run/seeds"
# The broken and hostile archives of the native suite's table
# (tests/platform/broken_archives_test.cpp) join the archive seeds.
if [ -x build/default/tests/platform_tests ]; then
    UPDATER_CORPUS_DIR="$run/seeds/archive" build/default/tests/platform_tests \
        --gtest_filter='Table/BrokenArchives.*' >"$run/corpus_archives.log" 2>&1 ||
        echo "fuzz: the broken-archive table failed (see $run/corpus_archives.log)"
else
    echo "fuzz: build/default has no platform_tests; the broken-archive seeds are left out"
fi

status=0
total=0
for h in archive inflate hive access_sql settings removal_list; do
    mkdir -p "$run/corpus/$h" "$run/findings/$h"
    log="$run/$h.log"
    if ! build/fuzz/fuzz/fuzz_$h -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$run/findings/$h/" \
        "$run/corpus/$h" "$run/seeds/$h" >"$log" 2>&1; then
        status=1
        echo "fuzz_$h: FINDING (see $log and $run/findings/$h/)"
        tail -n 30 "$log"
    fi
    execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -n 1)
    execs=${execs:-0}
    total=$((total + execs))
    echo "fuzz_$h: $execs executions in ${seconds} s"
done
echo "fuzz: $total executions in all"
exit "$status"
