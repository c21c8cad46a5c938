#!/bin/sh
# The Windows build: cross-compiles trelmo.exe and the tests with mingw-w64,
# runs the tests under wine (the console tests once more inside a
# pseudo-terminal, where wine gives the program a console), then runs
# trelmo.exe and the Linux trelmo on copies of the demo book and requires
# the same exit status, the same text (apart from the program's name, the
# line ends, CR LF on Windows and LF on Linux, and the code page: the
# Windows program writes the ANSI code page into a file) and the same files;
# so once more with /L /T /A on the demo book and the shared books, their
# recordings made real MP3 files by lame; and last runs the Linux player
# tests with trelmo.exe in the Linux program's place.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/deps.sh build test windows
# ICU and TagLib cross-built for mingw, from the cache after the first time.
deps=$(sh scripts/windows-deps.sh)

win=build/win-x64
host=build/win-host
export WINEPREFIX="$top/$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTRELMO_BENCH=OFF -DTRELMO_WERROR=ON -DTRELMO_WINDOWS_DEPS="$deps" >/dev/null
cmake --build "$win" -j 2
# The Linux program to compare with, and its player tests to run on
# trelmo.exe. (As scripts/test.sh builds them: at -O3 g++ 12 warns falsely
# about string copies in the test helpers.)
CXX=g++ cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELMO_TESTS=ON -DTRELMO_BENCH=OFF -DTRELMO_WERROR=ON >/dev/null
cmake --build "$host" -j 2 --target trelmo app_tests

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
cr=$(printf '\r')

# Runs both programs on copies of the book in $scratch/book with the given
# arguments, each run to end with status $1 (with "-" the same status), and
# fails on any difference.
compare_runs() {
  expected=$1
  shift
  rm -rf "$scratch/linux" "$scratch/windows"
  cp -R "$scratch/book" "$scratch/linux"
  cp -R "$scratch/book" "$scratch/windows"
  linux_status=0
  (cd "$scratch/linux" && "$top/$host/trelmo" "$@" </dev/null >"$scratch/linux.out" 2>/dev/null) ||
    linux_status=$?
  windows_status=0
  (cd "$scratch/windows" && wine "$top/$win/trelmo.exe" "$@" </dev/null >"$scratch/windows.raw" 2>/dev/null) ||
    windows_status=$?
  [ "$expected" != - ] || expected=$linux_status
  if [ "$linux_status" -ne "$expected" ] || [ "$windows_status" -ne "$expected" ]; then
    echo "windows-test: $book_name $*: both must end with status $expected: trelmo $linux_status, trelmo.exe $windows_status" >&2
    exit 1
  fi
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
    echo "windows-test: $book_name $*: trelmo.exe printed other text than trelmo:" >&2
    diff "$scratch/linux.out" "$scratch/windows.out" >&2 || true
    exit 1
  fi
  if ! diff -r "$scratch/linux" "$scratch/windows" >"$scratch/tree.diff"; then
    echo "windows-test: $book_name $*: trelmo.exe left the book otherwise than trelmo:" >&2
    cat "$scratch/tree.diff" >&2
    exit 1
  fi
  renamed=$(ls "$scratch/windows" | grep -c '^[0-9][0-9]*_.*\.mp3$' || true)
  if [ "$renamed" -eq 0 ]; then
    echo "windows-test: $book_name $*: no MP3 file was renamed" >&2
    exit 1
  fi
  echo "windows-test: $book_name $*: same output and same $renamed renamed files as on Linux"
}

# The demo book lacks one SMIL file on purpose, so both runs end with 1.
book_name=demo
cp -R samples/demo "$scratch/book"
compare_runs 1 ncc.html

# The placeholder recordings (empty files) of the books become half a
# second of MP3 frames, so that there is something to tag.
head -c 22050 /dev/zero >"$scratch/silence.raw"
lame -r -s 22.05 --bitwidth 16 --signed --little-endian -m m -b 32 --silent \
  "$scratch/silence.raw" "$scratch/tone.mp3"
books="$top/samples/demo"
for shared in "$top/../shared/books" "$top/../../shared/books"; do
  [ -d "$shared" ] || continue
  for b in "$shared"/*; do
    [ -f "$b/ncc.html" ] && books="$books $b"
  done
done
for b in $books; do
  book_name=$(basename "$b")
  rm -rf "$scratch/book"
  cp -R "$b" "$scratch/book"
  chmod -R u+w "$scratch/book"
  find "$scratch/book" -name '*.mp3' -size 0 -exec cp "$scratch/tone.mp3" {} \;
  compare_runs - ncc.html /L /T /A
done

# The player tests of the Linux build, with trelmo.exe in the Linux
# program's place: tags read back by mutagen, names, playlist, undo.
# A start that wine ends without any output is made once more by the
# wrapper; such starts are listed here, not hidden.
mkdir "$scratch/tests"
TMPDIR="$scratch/tests" TRELMO_TEST_PROGRAM="$top/tests/windows/trelmo-under-wine.sh" \
  TRELMO_WINDOWS_PROGRAM="$top/$win/trelmo.exe" TRELMO_WINE_LOG="$scratch/wine-restarts.log" \
  "$top/$host/app_tests" --gtest_filter='PlayerFilesEndToEnd.*'
if [ -s "$scratch/wine-restarts.log" ]; then
  echo "windows-test: wine ended these starts of trelmo.exe without output; each was started once more:" >&2
  cat "$scratch/wine-restarts.log" >&2
fi
echo "windows-test: the player tests passed with trelmo.exe"

# The zip for users: the program, README, licence and both manual pages as
# text with CR LF line ends.
rm -f "$win"/trelmo-*-win64.zip
(cd "$win" && cpack -G ZIP >/dev/null)
python3 - "$win"/trelmo-*-win64.zip <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    want = ["LICENSE", "README.md", "trelmo-de.txt", "trelmo.exe", "trelmo.txt"]
    if names != want:
        sys.exit(f"windows-test: the zip holds {names}, not {want}")
    for page, heading in (("trelmo.txt", "DESCRIPTION"), ("trelmo-de.txt", "BESCHREIBUNG")):
        text = z.read(page)
        lines = text.split(b"\n")[:-1]
        if heading.encode() not in text or b"\x08" in text or not all(l.endswith(b"\r") for l in lines):
            sys.exit(f"windows-test: {page} in the zip is no plain text manual page with CR LF")
print("windows-test: the zip holds the program, README, licence and the manual pages as text")
PY
