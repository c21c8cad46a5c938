#!/bin/sh
# Builds Trelmo and runs every test: once with g++, once with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer; in both builds warnings
# are errors. The g++ build compiles the benchmarks too (never runs them),
# so they keep building.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh build test bench
jobs=$(nproc 2>/dev/null || echo 2)

CXX=g++ cmake -S . -B build/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELMO_WERROR=ON >/dev/null
cmake --build build/gcc -j "$jobs"
ctest --test-dir build/gcc --output-on-failure

CXX=clang++ cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTRELMO_SANITIZE=ON -DTRELMO_BENCH=OFF \
  -DTRELMO_WERROR=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure
