#!/bin/sh
# The Windows build: cross-compiles trelmo.exe and the tests with mingw-w64,
# runs the tests under wine (the console tests once more inside a
# pseudo-terminal, where wine gives the program a console), then runs
# trelmo.exe and the Linux trelmo on copies of the demo book and requires
# the same exit status, the same text (apart from the program's name, the
# line ends, CR LF on Windows and LF on Linux, and the code page: the
# Windows program writes the ANSI code page into a file) and the same files.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/deps.sh build windows

win=build/win-x64
host=build/win-host
export WINEPREFIX="$top/$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTRELMO_BENCH=OFF -DTRELMO_WERROR=ON >/dev/null
cmake --build "$win" -j 2
CXX=g++ cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DTRELMO_TESTS=OFF -DTRELMO_BENCH=OFF \
  -DTRELMO_WERROR=ON >/dev/null
cmake --build "$host" -j 2 --target trelmo

# One wine server for the whole script: a server that shuts down just as
# the next test program starts leaves that program without one (seen as
# "wine client error: recvmsg: Connection reset by peer").
# The server changes into the prefix at once, so it must exist before
# the first start of wine fills it (a clean clone has none yet).
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first start of wine creates its prefix; done here so no test pays it.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# Standard input is not a console here: the key tests skip, the rest runs.
ctest --test-dir "$win" --output-on-failure </dev/null

# Inside a pseudo-terminal wine makes a console: the key wait reads events
# this process puts into its own console input.
# (gtest takes the report's path as a Windows path: a relative one works.)
xml="$top/$win/console-tests.xml"
rm -f "$xml"
(cd "$win" && script -qec "wine windows_tests.exe --gtest_filter='ConsoleKeys.*:WindowsCodePage.*' \
  --gtest_output=xml:console-tests.xml" /dev/null >/dev/null)
grep -q 'failures="0"' "$xml"
if grep -q 'result="skipped"' "$xml"; then
  echo "windows-test: the console tests were skipped: wine gave them no console" >&2
  exit 1
fi
echo "windows-test: console key tests passed inside a pseudo-terminal"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/trelmo-win.XXXXXX")
trap 'rm -rf "$scratch"; wineserver -k 2>/dev/null || true' EXIT
cp -R samples/demo "$scratch/linux"
cp -R samples/demo "$scratch/windows"
# The demo book lacks one SMIL file on purpose, so both runs end with 1.
linux_status=0
(cd "$scratch/linux" && "$top/$host/trelmo" ncc.html </dev/null >"$scratch/linux.out" 2>/dev/null) ||
  linux_status=$?
windows_status=0
(cd "$scratch/windows" && wine "$top/$win/trelmo.exe" ncc.html </dev/null >"$scratch/windows.raw" 2>/dev/null) ||
  windows_status=$?
if [ "$linux_status" -ne 1 ] || [ "$windows_status" -ne 1 ]; then
  echo "windows-test: the demo book must end with status 1: trelmo $linux_status, trelmo.exe $windows_status" >&2
  exit 1
fi
cr=$(printf '\r')
if grep -q "$cr" "$scratch/linux.out"; then
  echo "windows-test: trelmo ended console lines in CR LF" >&2
  exit 1
fi
# Every line break of trelmo.exe is CR LF, and there is no other CR.
lines=$(LC_ALL=C tr -cd '\n' <"$scratch/windows.raw" | wc -c)
crs=$(LC_ALL=C tr -cd "$cr" <"$scratch/windows.raw" | wc -c)
crlf=$(LC_ALL=C grep -c "$cr\$" "$scratch/windows.raw" || true)
if [ "$lines" -eq 0 ] || [ "$crs" -ne "$lines" ] || [ "$crlf" -ne "$lines" ]; then
  echo "windows-test: trelmo.exe did not end every console line in CR LF ($lines lines, $crlf CR LF, $crs CR)" >&2
  exit 1
fi
iconv -f CP1252 -t UTF-8 "$scratch/windows.raw" | sed "s/$cr\$//; s/trelmo\.exe/trelmo/g" >"$scratch/windows.out"
if ! cmp -s "$scratch/linux.out" "$scratch/windows.out"; then
  echo "windows-test: trelmo.exe printed other text than trelmo:" >&2
  diff "$scratch/linux.out" "$scratch/windows.out" >&2 || true
  exit 1
fi
if ! diff -r "$scratch/linux" "$scratch/windows" >"$scratch/tree.diff"; then
  echo "windows-test: trelmo.exe left the book otherwise than trelmo:" >&2
  cat "$scratch/tree.diff" >&2
  exit 1
fi
renamed=$(ls "$scratch/windows" | grep -c '^[0-9][0-9]*_.*\.mp3$' || true)
if [ "$renamed" -eq 0 ]; then
  echo "windows-test: no MP3 file of the demo book was renamed" >&2
  exit 1
fi
echo "windows-test: same output and same $renamed renamed files as on Linux"
