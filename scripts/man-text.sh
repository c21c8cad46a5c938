#!/bin/sh
# A manual page as plain text for the Windows zip, where no man program
# reads troff: formatted by man-db in UTF-8, the overstrikes for bold and
# underline removed, lines ended in CR LF for Notepad.
#   sh scripts/man-text.sh page.1 out.txt
set -eu
cr=$(printf '\r')
LC_ALL=C.UTF-8 MANWIDTH=78 MAN_KEEP_FORMATTING='' man -l "$1" 2>/dev/null | col -bx | sed "s/\$/$cr/" >"$2.new"
# An empty page would mean that man failed.
grep -q 'DAISY' "$2.new"
mv "$2.new" "$2"
