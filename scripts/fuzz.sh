#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 60), starting from the seed corpus in fuzz/corpus.
# Findings are written to build/fuzz/findings and end the script with an error.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
sh scripts/deps.sh build fuzz
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELMO_FUZZ=ON -DTRELMO_WERROR=ON >/dev/null
cmake --build build/fuzz -j 2
mkdir -p build/fuzz/findings
status=0
for target in tokenizer tagobject stringlist param book; do
  work=build/fuzz/corpus/$target
  mkdir -p "$work"
  echo "== fuzz_$target, ${seconds}s"
  if ! build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix=build/fuzz/findings/$target- "$work" fuzz/corpus/$target 2>build/fuzz/$target.log; then
    status=1
    tail -n 40 build/fuzz/$target.log
  else
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|cov:' build/fuzz/$target.log | tail -n 4
  fi
done
exit $status
