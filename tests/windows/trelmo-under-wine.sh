#!/bin/sh
# trelmo.exe (TRELMO_WINDOWS_PROGRAM) under wine, standing in for the Linux
# program in its end-to-end tests (TRELMO_TEST_PROGRAM). Its console text
# is made to read as the Linux program's: the ANSI code page it writes to
# standard output in a file back to UTF-8 (standard error is UTF-8
# already), CR LF to LF, and its name without ".exe".
# Standard input, the folder and the exit status pass through.
set -u
exe=${TRELMO_WINDOWS_PROGRAM:?"the path of trelmo.exe"}
texts=$(mktemp -d "${TMPDIR:-/tmp}/trelmo-wine.XXXXXX")
status=0
wine "$exe" "$@" >"$texts/out" 2>"$texts/err" || status=$?
cr=$(printf '\r')
iconv -f CP1252 -t UTF-8 "$texts/out" | sed "s/$cr\$//; s/trelmo\.exe/trelmo/g" >"$texts/out.utf8"
sed "s/$cr\$//; s/trelmo\.exe/trelmo/g" "$texts/err" >"$texts/err.utf8"
cat "$texts/out.utf8"
cat "$texts/err.utf8" >&2
rm -rf "$texts"
exit "$status"
