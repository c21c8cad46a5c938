#!/bin/sh
# Builds the Debian package, installs it with apt-get as a user would,
# checks the manual pages and runs the installed trelmo on a scratch copy of
# the demo book, then removes the package again.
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

cp -R samples/demo "$scratch/buch"
out=$(cd "$scratch/buch" && trelmo ncc.html </dev/null | tr -d '\r')
echo "$out" | grep -q '^SMIL-Dateien geändert: 12$'
test -f "$scratch/buch/01_Über_dieses_Buch.mp3"
echo "package-test: installed, manual pages shown, demo book renamed"
