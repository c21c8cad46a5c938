#!/bin/sh
# Compares the speed of this tree's program with an earlier revision's on
# the same machine in the same minutes: whole runs over generated books on
# tmpfs (1,000 and 10,000 sections, and 2,000 with a notes file that plays
# every recording) and cold document loads (ncc10, general50), in
# alternating rounds, so that the load of a shared machine falls on both
# alike. Prints the median of each program's rounds and their ratio.
#
#   sh scripts/bench-compare.sh REVISION
#
# ROUNDS (alternating rounds, 3), RUNS (whole runs per figure and round,
# 3), COLD_RUNS (fresh processes per load figure and round, 5).
set -eu
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: sh scripts/bench-compare.sh REVISION" >&2; exit 2; }
base=$(git rev-parse --verify "$1^{commit}")
rounds=${ROUNDS:-3}
runs=${RUNS:-3}
cold_runs=${COLD_RUNS:-5}
sh scripts/deps.sh build bench
targets="trelmo trelmo_bench trelmo_load_once trelmo_run_bench"

# Both programs as bench.sh builds them (Release, no tests).
build_tree() {  # source-dir build-dir
  CXX=${CXX:-g++} cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DTRELMO_TESTS=OFF >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$2" -j 2 --target $targets >/dev/null
}
now_build=build/bench
base_build=build/bench-base/$base
build_tree . "$now_build"
if [ ! -x "$base_build/trelmo" ]; then
  src=$(mktemp -d)
  git archive "$base" | tar -x -C "$src"
  build_tree "$src" "$base_build"
  rm -rf "$src"
fi

work=$(mktemp -d /dev/shm/trelmo-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
. scripts/bench-common.sh
"$now_build/bench/trelmo_bench" --write-inputs "$work"

# One round of every figure for the program built in $1, appended to
# $work/<figure>.<which> as one number each.
round() {  # build-dir which
  bin=$1/bench
  for sections in 1000 10000; do
    "$bin/trelmo_run_bench" "$1/trelmo" /dev/shm "$sections" "$runs" | field us_per_section >>"$work/run$sections.$2"
  done
  "$bin/trelmo_run_bench" --notes "$1/trelmo" /dev/shm 2000 "$runs" | field us_per_section >>"$work/notes2000.$2"
  for input in ncc general; do
    : >"$work/loads"
    i=0
    while [ "$i" -lt "$cold_runs" ]; do
      "$bin/trelmo_load_once" file "$work/$input.html" | field mbps >>"$work/loads"
      i=$((i + 1))
    done
    median <"$work/loads" >>"$work/load_$input.$2"
  done
}
r=0
while [ "$r" -lt "$rounds" ]; do
  echo "Round $((r + 1)) of $rounds..." >&2
  round "$base_build" base
  round "$now_build" now
  r=$((r + 1))
done

echo "$(uname -n), $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'); base $(git rev-parse --short "$base"), now $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- || echo ' with changes')"
printf "%-34s %12s %12s %8s  %s\n" "figure (median of rounds)" "base" "now" "now/base" "rounds (base / now)"
for figure in run1000 run10000 notes2000 load_ncc load_general; do
  case $figure in
    run1000) label="run, 1,000 sections, us/section" ;;
    run10000) label="run, 10,000 sections, us/section" ;;
    notes2000) label="notes run, 2,000 sections, us/sec." ;;
    load_ncc) label="cold load ncc10, MB/s" ;;
    load_general) label="cold load general50, MB/s" ;;
  esac
  b=$(median <"$work/$figure.base")
  n=$(median <"$work/$figure.now")
  printf "%-34s %12s %12s %8.3f  %s / %s\n" "$label" "$b" "$n" "$(awk -v b="$b" -v n="$n" 'BEGIN { print n / b }')" \
    "$(paste -sd, "$work/$figure.base")" "$(paste -sd, "$work/$figure.now")"
done
