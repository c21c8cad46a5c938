#!/bin/sh
# Runs Trelmo on a copy of the bundled demo book in a scratch folder and
# lists the files afterwards. The book in samples/ is never changed.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/deps.sh
if [ ! -x build/gcc/trelmo ]; then
  CXX=g++ cmake -S . -B build/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/gcc -j "$(nproc 2>/dev/null || echo 2)" --target trelmo
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trelmo-demo.XXXXXX")
cp -R samples/demo "$scratch/buch"
echo "Arbeitskopie: $scratch/buch"
cd "$scratch/buch"
"$top/build/gcc/trelmo" ncc.html </dev/null
echo
echo "Dateien danach:"
ls -1
