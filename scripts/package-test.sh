#!/bin/sh
# Builds the Debian package, installs it with apt-get as a user would,
# checks the manual pages and the exit statuses of the installed trelmo and
# runs it on a scratch copy of the demo book, then removes the package again.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/deps.sh build package
jobs=$(nproc 2>/dev/null || echo 2)
CXX=g++ cmake -S . -B build/pkg-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTRELMO_TESTS=OFF -DTRELMO_BENCH=OFF >/dev/null
cmake --build build/pkg-deb -j "$jobs" --target trelmo
rm -f build/pkg-deb/trelmo_*.deb
(cd build/pkg-deb && cpack -G DEB >/dev/null)
deb=$(ls "$top"/build/pkg-deb/trelmo_*.deb)
dpkg-deb --field "$deb" Package Version Depends

if dpkg-query -W -f='${Status}' trelmo 2>/dev/null | grep -q ' installed$'; then
  echo "package-test: a trelmo package is already installed; leaving it alone" >&2
  exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trelmo-pkg.XXXXXX")
cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q trelmo >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >/dev/null

test "$(command -v trelmo)" = /usr/bin/trelmo
MANWIDTH=80 man trelmo 2>/dev/null | grep -q 'DAISY'
MANWIDTH=80 man -L de trelmo 2>/dev/null | grep -q 'DAISY'

trelmo --version </dev/null | grep -q '^trelmo V1\.02 '
status=0
trelmo </dev/null >/dev/null 2>&1 || status=$?
test "$status" -eq 2

cp -R samples/demo "$scratch/buch"
# The demo book lacks one SMIL file on purpose: the run reports that entry
# and ends with status 1.
status=0
out=$(cd "$scratch/buch" && trelmo ncc.html </dev/null) || status=$?
test "$status" -eq 1
echo "$out" | grep -q '^SMIL-Dateien geändert: 12$'
test -f "$scratch/buch/01_Über_dieses_Buch.mp3"
echo "package-test: installed, manual pages shown, exit statuses right, demo book renamed"
