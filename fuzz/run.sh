#!/usr/bin/env bash
# Runs every fuzz target of a linux-fuzz build for a while, then tells each one's executions and
# crashes. Each target grows a working corpus in the build folder, seeded from the committed one
# (fuzz/corpus/NAME), which stays as it is; crashing inputs are kept there as crash-*.
#   fuzz/run.sh BUILD_DIR SECONDS [JOBS]   (JOBS targets at a time, default 1)
set -euo pipefail

BUILD=$(realpath "$1")
SECONDS_EACH=$2
JOBS=${3:-1}
SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
OUT=$BUILD/fuzz-runs

mapfile -t TARGETS < <(cd "$SRC/corpus" && ls)
mkdir -p "$OUT"

run_one() {
  local name=$1 dir=$OUT/$1
  mkdir -p "$dir/corpus"
  rm -f "$dir"/crash-* "$dir"/oom-* "$dir"/leak-* "$dir"/timeout-*  # a new run's findings only
  # -rss_limit_mb: a parser that swells on a small input is a finding, not the machine's end.
  "$BUILD/fuzz/${name}_fuzz" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/corpus" "$SRC/corpus/$name" >"$dir/log" 2>&1 || true
}

running=0
for name in "${TARGETS[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if ((running >= JOBS)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-14s %14s %8s\n' target executions crashes
for name in "${TARGETS[@]}"; do
  dir=$OUT/$name
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  crashes=$(find "$dir" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'oom-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' | wc -l)
  printf '%-14s %14s %8s\n' "$name" "${execs:-?}" "$crashes"
  if ((crashes > 0)) || [[ -z $execs ]]; then failed=1; fi
done
if ((failed)); then
  echo "fuzz: findings or failed runs; logs and inputs in $OUT" >&2
  exit 1
fi
