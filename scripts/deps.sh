#!/bin/sh
# Installs the Debian packages of the named sets, when missing. Each script
# asks for the sets it needs, so the demo does not pull in wine.
#
#   sh scripts/deps.sh build test      sets: build test bench fuzz windows package
#   sh scripts/deps.sh                 every set
#
# Needs root (apt-get); does nothing when everything is there.
set -eu

set_packages() {
  case "$1" in
    # The program itself with g++ and CMake; TagLib found through pkg-config.
    build) echo "cmake make g++ libicu-dev libtag1-dev pkg-config" ;;
    # GoogleTest, and clang with its sanitizer runtime for the second build;
    # lame makes the MP3 files the tag tests tag, mutagen reads their tags;
    # dosfstools and fusefat give the FAT volume, exfatprogs and exfat-fuse
    # the exFAT one (FUSE, no kernel module; exFAT on a loop device).
    test) echo "libgtest-dev libgmock-dev clang libclang-rt-14-dev lame python3-mutagen fusefat dosfstools fuse3 exfatprogs exfat-fuse mount" ;;
    # Google Benchmark and libxml2, the loader the benchmarks compare with.
    bench) echo "libbenchmark-dev libxml2-dev strace exfat-fuse exfatprogs" ;;
    # clang with libFuzzer and the sanitizer runtime.
    fuzz) echo "clang libclang-rt-14-dev" ;;
    # The cross compiler, GoogleTest's sources for it, wine to run the
    # result, script(1) for the console tests in a pseudo-terminal,
    # dpkg-source to unpack ICU's and TagLib's source packages (and utfcpp,
    # which Debian's TagLib takes from outside), ICU's tools
    # to pack its data for them, and man to put the manual pages into the
    # zip as text.
    windows) echo "g++-mingw-w64-x86-64 mingw-w64 googletest wine wine64 bsdutils dpkg-dev icu-devtools libutfcpp-dev man-db" ;;
    # The Debian package (dpkg-shlibdeps for its dependencies, man to check
    # its manual pages) and the Windows zip.
    package) echo "dpkg-dev man-db zip" ;;
    *)
      echo "deps.sh: unknown set \"$1\" (build test bench fuzz windows package)" >&2
      exit 2
      ;;
  esac
}

sets=${*:-build test bench fuzz windows package}
packages=""
for s in $sets; do
  packages="$packages $(set_packages "$s")"
done

missing=""
for p in $packages; do
  case " $missing " in *" $p "*) continue ;; esac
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
