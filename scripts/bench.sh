#!/bin/sh
# Builds Trelmo for speed (Release, build/bench) and runs every benchmark:
# document loads warm and cold against libxml2 and the bracket scan, the
# memory a loaded document takes, and whole runs over generated books
# against the floor program and the safe floor program. Prints one table.
#
# Knobs (environment): REPS (warm repetitions, 3), COLD_RUNS (fresh
# processes per cold figure, 5), RUNS_1K / RUNS_10K (whole runs per figure,
# 5 / 3), DISK_DIR (on-disk place for the books, /var/tmp), SKIP_DISK=1,
# TRELMO_BENCH_BOOKS (folder of real books, each a folder with its ncc.html;
# ../shared/books beside the repository when not set).
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh build bench
reps=${REPS:-3}
cold_runs=${COLD_RUNS:-5}
runs_1k=${RUNS_1K:-5}
runs_10k=${RUNS_10K:-3}
disk_dir=${DISK_DIR:-/var/tmp}
# Relative to the repository root, where this script runs and starts the
# benchmark programs; without the folder only the rows of real books are left out.
TRELMO_BENCH_BOOKS=${TRELMO_BENCH_BOOKS:-../shared/books}
export TRELMO_BENCH_BOOKS

build=build/bench
CXX=${CXX:-g++} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRELMO_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target trelmo trelmo_bench trelmo_load_once trelmo_floor_run trelmo_safe_floor_run \
  trelmo_run_bench >/dev/null
bin="$build/bench"

work=$(mktemp -d /dev/shm/trelmo-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

. scripts/bench-common.sh

echo "Warm loads ($reps repetitions)..." >&2
"$bin/trelmo_bench" --benchmark_filter='^load/' --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/warm.csv"
# input method MB/s (10^6 bytes), medians only
awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "bytes_per_second") c = i; next }
         { gsub(/"/, "", $1) }
         # medians when repeated, the plain rows when run once
         $1 ~ /_(mean|stddev|cv)$/ { next }
         { n = $1; sub(/_median$/, "", n); split(n, p, "/"); printf "%s %s %.2f\n", p[2], p[3], $c / 1e6 }' \
  "$work/warm.csv" >"$work/warm.txt"

echo "Cold loads ($cold_runs fresh processes each)..." >&2
"$bin/trelmo_bench" --write-inputs "$work"
inputs="ncc10=$work/ncc.html general50=$work/general.html"
for book in "$TRELMO_BENCH_BOOKS"/*/ncc.html; do
  [ -f "$book" ] || continue
  name=$(basename "$(dirname "$book")")
  inputs="$inputs book_$name=$book"
done
: >"$work/cold.txt"
: >"$work/memory.txt"
for entry in $inputs; do
  name=${entry%%=*}
  file=${entry#*=}
  for mode in settext strings file libxml2_sax libxml2_tree memchr; do
    : >"$work/runs.txt"
    i=0
    while [ "$i" -lt "$cold_runs" ]; do
      "$bin/trelmo_load_once" "$mode" "$file" >>"$work/runs.txt"
      i=$((i + 1))
    done
    echo "$name $mode $(field mbps <"$work/runs.txt" | median)" >>"$work/cold.txt"
    if [ "$name" = general50 ] && { [ "$mode" = file ] || [ "$mode" = libxml2_tree ]; }; then
      bytes=$(field bytes <"$work/runs.txt" | head -n 1)
      peak=$(field peak_rss_kb <"$work/runs.txt" | median)
      heap=$(field heap_added <"$work/runs.txt" | median)
      rss=$(field rss_added_kb <"$work/runs.txt" | median)
      echo "$mode $bytes $peak $heap $rss" >>"$work/memory.txt"
    fi
  done
done

run() {  # program place sections runs -> microseconds per section
  "$bin/trelmo_run_bench" "$1" "$2" "$3" "$4" | field us_per_section
}
echo "Whole runs..." >&2
: >"$work/runs_table.txt"
places="tmpfs=/dev/shm"
[ "${SKIP_DISK:-0}" = 1 ] || places="$places disk=$disk_dir"
for entry in $places; do
  place=${entry%%=*}
  dir=${entry#*=}
  for sections in 1000 10000; do
    n=$runs_1k
    [ "$sections" -eq 10000 ] && n=$runs_10k
    t=$(run "$build/trelmo" "$dir" "$sections" "$n")
    f=$(run "$bin/trelmo_floor_run" "$dir" "$sections" "$n")
    g=$(run "$bin/trelmo_safe_floor_run" "$dir" "$sections" "$n")
    echo "$place $sections $t $f $g" >>"$work/runs_table.txt"
  done
done

# A book whose notes.smil plays every recording: each rename rewrites it,
# and the journal must still keep its old text once.
echo "Notes file..." >&2
notes_line=$("$bin/trelmo_run_bench" --notes "$build/trelmo" /dev/shm 2000 "$runs_1k")

# Flush calls of one run (fsync, fdatasync, syncfs), counted by strace
# where it is installed, on a fresh book of each size (the count does not
# depend on the place).
echo "Flush calls..." >&2
: >"$work/flushes.txt"
if command -v strace >/dev/null 2>&1; then
  for sections in 10 1000 10000; do
    ncc=$("$bin/trelmo_run_bench" --make "$work" "$sections")
    calls=$(strace -f -c -e trace=fsync,fdatasync,syncfs -o "$work/strace.txt" "$build/trelmo" "$ncc" </dev/null >/dev/null 2>&1
            awk '$NF == "total" { print $4 }' "$work/strace.txt")
    echo "$sections ${calls:-0}" >>"$work/flushes.txt"
    rm -rf "$work/book"
  done
fi

# The same on exFAT, which has no hard links (root, exfat-fuse, a loop device).
echo "exFAT..." >&2
sh scripts/exfat-bench.sh "$build/trelmo" "$bin/trelmo_run_bench" >"$work/exfat.txt"

# ---------------------------------------------------------------------------
# The table
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), Linux $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Document load (MB/s = 10^6 input bytes per second, medians; x = times the row of the same input)"
awk 'FNR == 1 { file++ }
     file == 1 { warm[$1 " " $2] = $3; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
     file == 2 { cold[$1 " " $2] = $3 }
     END {
       printf "%-44s %-13s %9s %9s %12s %12s %10s\n", "input", "loader", "warm", "cold", "warm/xmltree", "cold/xmltree", "warm/floor"
       split("settext strings file libxml2_sax libxml2_tree memchr", m, " ")
       for (k = 1; k <= n; k++) {
         in_ = order[k]; wt = warm[in_ " libxml2_tree"]; ct = cold[in_ " libxml2_tree"]; fl = warm[in_ " memchr"]
         for (j = 1; j <= 6; j++) {
           key = in_ " " m[j]; w = (key in warm) ? warm[key] : ""; c = cold[key]
           printf "%-44s %-13s %9s %9.2f %12s %12.2f %10s\n", in_, m[j], w, c,
                  (w != "" && wt > 0) ? sprintf("%.2f", w / wt) : "-", (ct > 0) ? c / ct : 0,
                  (w != "" && fl > 0) ? sprintf("%.4f", w / fl) : "-"
         }
       }
     }' "$work/warm.txt" "$work/cold.txt"
echo
echo "Memory, general50 loaded in a fresh process (x = times the input size)"
awk '{ printf "%-13s input %.1f MB  peak RSS %.1f MB (%.2fx)  heap added %.1f MB (%.2fx)  RSS added %.1f MB (%.2fx)\n",
       $1, $2 / 1e6, $3 * 1024 / 1e6, $3 * 1024 / $2, $4 / 1e6, $4 / $2, $5 * 1024 / 1e6, $5 * 1024 / $2 }' "$work/memory.txt"
echo
echo "Whole run (microseconds per section, medians; floor = bench/floor_run.cpp, safe = bench/safe_floor_run.cpp)"
awk '{ us[$1 " " $2] = $3; fl[$1 " " $2] = $4; sf[$1 " " $2] = $5; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
     END {
       printf "%-6s %9s %12s %12s %12s %10s %10s %10s\n", "place", "sections", "trelmo", "floor", "safe", "ratio", "safe/floor", "tr./safe"
       for (k = 1; k <= n; k++) for (s = 1000; s <= 10000; s *= 10) {
         key = order[k] " " s
         if (key in us) printf "%-6s %9d %12.1f %12.1f %12.1f %10.2f %10.2f %10.2f\n", order[k], s, us[key], fl[key], sf[key],
                               us[key] / fl[key], sf[key] / fl[key], us[key] / sf[key]
       }
       for (k = 1; k <= n; k++) {
         a = order[k] " 1000"; b = order[k] " 10000"
         if ((a in us) && (b in us)) printf "%s: 10,000 sections took %.2fx the time of 1,000 (trelmo), %.2fx (floor)\n", order[k], 10 * us[b] / us[a], 10 * fl[b] / fl[a]
       }
     }' "$work/runs_table.txt"
echo
echo "One notes.smil naming all 2,000 recordings (tmpfs, median of $runs_1k runs)"
echo "$notes_line" | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
  printf "%9d sections  %.3f s  SMIL text %.2f MB  journal %.2f MB (%.2fx)  peak RSS %.1f MB\n",
         v["sections"], v["median_s"], v["smil_bytes"] / 1e6, v["journal_bytes"] / 1e6,
         v["journal_bytes"] / v["smil_bytes"], v["peak_rss_kb"] / 1024 }'
echo
if [ -s "$work/flushes.txt" ]; then
  echo "Flush calls per run (fsync + fdatasync + syncfs, strace -c; target at most 8)"
  awk '{ printf "%9d sections %5d\n", $1, $2 }' "$work/flushes.txt"
else
  echo "Flush calls per run: strace is not installed (apt-get install strace)"
fi
echo
if [ -s "$work/exfat.txt" ]; then
  echo "exFAT through exfat-fuse on a loop device: a run and its undo (seconds, flush calls; target at most 8 each)"
  awk '{ printf "%9d sections  run %8.2f s %5d flushes   undo %8.2f s %5d flushes   /T /L %5d flushes, its undo %5d\n",
               $1, $2, $3, $4, $5, $6, $7 }' "$work/exfat.txt"
else
  echo "exFAT: no volume to be had here (needs root, exfat-fuse, exfatprogs, strace and a loop device)"
fi
