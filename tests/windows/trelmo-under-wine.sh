#!/bin/sh
# trelmo.exe (TRELMO_WINDOWS_PROGRAM) under wine, standing in for the Linux
# program in its end-to-end tests (TRELMO_TEST_PROGRAM). Its console text
# is made to read as the Linux program's: the ANSI code page it writes to
# standard output in a file back to UTF-8 (standard error is UTF-8
# already), CR LF to LF, and its name without ".exe".
# Standard input, the folder and the exit status pass through.
#
# trelmo.exe always prints something. Once in CI wine ended a start of it
# with status 1 and no output at all, well before the program could have
# run: such a start is made once more, and noted in TRELMO_WINE_LOG (when
# set) so that the test script says so.
set -u
exe=${TRELMO_WINDOWS_PROGRAM:?"the path of trelmo.exe"}
texts=$(mktemp -d "${TMPDIR:-/tmp}/trelmo-wine.XXXXXX")
start() {
  status=0
  wine "$exe" "$@" >"$texts/out" 2>"$texts/err" || status=$?
}
start "$@"
if [ "$status" -ne 0 ] && [ ! -s "$texts/out" ] && [ ! -s "$texts/err" ]; then
  if [ -n "${TRELMO_WINE_LOG:-}" ]; then
    echo "$(pwd): trelmo.exe $*: wine ended with status $status and no output; started once more" >>"$TRELMO_WINE_LOG"
  fi
  start "$@"
  if [ -n "${TRELMO_WINE_LOG:-}" ]; then
    echo "  the second start ended with status $status" >>"$TRELMO_WINE_LOG"
  fi
fi
cr=$(printf '\r')
iconv -f CP1252 -t UTF-8 "$texts/out" | sed "s/$cr\$//; s/trelmo\.exe/trelmo/g" >"$texts/out.utf8"
sed "s/$cr\$//; s/trelmo\.exe/trelmo/g" "$texts/err" >"$texts/err.utf8"
cat "$texts/out.utf8"
cat "$texts/err.utf8" >&2
rm -rf "$texts"
exit "$status"
