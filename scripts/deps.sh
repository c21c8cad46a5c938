#!/bin/sh
# Installs the Debian packages Trelmo needs to build and test, when missing.
# Needs root (apt-get); does nothing when everything is there.
set -eu
packages="cmake make g++ clang libclang-rt-14-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev libxml2-dev
  googletest g++-mingw-w64-x86-64 mingw-w64 wine wine64 bsdutils dpkg-dev zip man-db"
missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $p" ;;
  esac
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi
