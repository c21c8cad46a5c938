#!/bin/sh
# Runs Trelmo on a copy of the bundled demo book in a scratch folder and
# lists the new MP3 names afterwards. The book in samples/ is never changed.
# Installs only what the program needs to build.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/deps.sh build
# A build folder of its own: the program alone, without the tests (whose
# packages the demo does not install).
if [ ! -f build/demo/CMakeCache.txt ]; then
  CXX=g++ cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELMO_TESTS=OFF -DTRELMO_BENCH=OFF >/dev/null
fi
cmake --build build/demo -j "$(nproc 2>/dev/null || echo 2)" --target trelmo >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trelmo-demo.XXXXXX")
cp -R samples/demo "$scratch/buch"
echo "Das Demobuch \"Die Reise nach Köln\" ist ein kleines DAISY-2.02-Buch mit 13 Abschnitten"
echo "und stillen MP3-Dateien. Die SMIL-Datei \"nachwort.smil\" des letzten Abschnitts fehlt"
echo "absichtlich: die Meldung dazu und der Fehler am Ende sind zu erwarten."
echo "Arbeitskopie: $scratch/buch"
cd "$scratch/buch"
# The missing SMIL file makes the run report a failed entry (status 1):
# that is what the demo shows. Anything else is a fault of the program.
status=0
"$top/build/demo/trelmo" ncc.html </dev/null || status=$?
if [ "$status" -gt 1 ]; then
  echo "demo: trelmo endete unerwartet mit Status $status" >&2
  exit "$status"
fi
echo
echo "Die MP3-Dateien heißen jetzt:"
ls -1 -- *.mp3
