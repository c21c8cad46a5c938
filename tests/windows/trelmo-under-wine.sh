#!/bin/sh
# trelmo.exe (TRELMO_WINDOWS_PROGRAM) under wine, standing in for the Linux
# program in its end-to-end tests (TRELMO_TEST_PROGRAM). Its console text
# is made to read as the Linux program's: the ANSI code page it writes
# into a file back to UTF-8, CR LF to LF, and its name without ".exe".
# Standard input, the folder and the exit status pass through.
set -u
exe=${TRELMO_WINDOWS_PROGRAM:?"the path of trelmo.exe"}
texts=$(mktemp -d "${TMPDIR:-/tmp}/trelmo-wine.XXXXXX")
status=0
wine "$exe" "$@" >"$texts/out" 2>"$texts/err" || status=$?
cr=$(printf '\r')
for stream in out err; do
  iconv -f CP1252 -t UTF-8 "$texts/$stream" | sed "s/$cr\$//; s/trelmo\.exe/trelmo/g" >"$texts/$stream.utf8"
done
cat "$texts/out.utf8"
cat "$texts/err.utf8" >&2
rm -rf "$texts"
exit "$status"
