#!/bin/sh
# ICU and TagLib for the Windows build. Debian packages neither for
# mingw-w64, so they are cross-built here from Debian's own source
# packages, the same versions the Linux build links: both builds then
# transliterate and tag alike.
#
#   sh scripts/windows-deps.sh      prints the folder that holds include/ and lib/
#
# The result is kept outside the clone, in a folder named after the two
# source versions and a hash of this recipe, so every clone and every later
# run reuses it, and a changed recipe builds anew. TRELMO_WINDOWS_DEPS_CACHE
# moves the cache. Messages go to standard error, the folder alone to
# standard output. Needs root (apt-get) for a cold build.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
cache_root=${TRELMO_WINDOWS_DEPS_CACHE:-/var/cache/trelmo/windows-deps}
keep="$top/scripts/icu-data-keep.txt"
toolchain="$top/cmake/mingw-w64-x86_64.cmake"

say() { echo "windows-deps: $*" >&2; }

# A deb-src entry for every binary entry of the machine's own sources, so
# the source packages come from the archive and suites the machine trusts.
has_deb_src() {
  grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}

deb_src_entries() {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Paragraphs with "deb" among their types, comments and Types dropped.
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        deb = 0; body = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^Types:/) { if ($i ~ /[: ]deb( |$)/) deb = 1; continue }
          body = body $i "\n"
        }
        if (deb && body ~ /(^|\n)Enabled: *no/) deb = 0
        if (deb) printf "Types: deb-src\n%s\n", body
      }' "$f"
  done
  # One-line entries: "deb [options] URI suite components...".
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" {
        i = 2; signed = ""
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /signed-by=/) { signed = $i; sub(/.*signed-by=/, "", signed); sub(/\]$/, "", signed) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps " " $j
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", $i, $(i + 1), comps
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }' "$f"
  done
}

ensure_deb_src() {
  has_deb_src && return 0
  entries=$(deb_src_entries)
  if [ -z "$entries" ]; then
    say "no binary entry in the apt sources to derive a source entry from"
    exit 1
  fi
  say "adding /etc/apt/sources.list.d/trelmo-deb-src.sources"
  printf '%s\n' "$entries" >/etc/apt/sources.list.d/trelmo-deb-src.sources
  apt-get update -q >&2
}

# The newest version of a source package the sources offer.
source_version() {
  best=""
  for v in $(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p'); do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  if [ -z "$best" ]; then
    say "apt knows no source package $1"
    exit 1
  fi
  echo "$best"
}

sh scripts/deps.sh build windows >&2
ensure_deb_src
icu_version=$(source_version icu)
taglib_version=$(source_version taglib)
[ -d "$cache_root" ] || mkdir -p "$cache_root"
recipe=$(cat "$0" "$keep" "$toolchain" | sha256sum | cut -c1-12)
key=$(echo "icu-$icu_version+taglib-$taglib_version-$recipe" | tr ':~' '__')
prefix="$cache_root/$key"
if [ -f "$prefix/built" ]; then
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

# Two clones building at once would build twice; the second waits and
# then finds the folder made.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/built" ]; then
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

started=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/trelmo-windows-deps.XXXXXX")
# apt fetches as its own user where it can write.
if id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
log="$work/build.log"
staging="$prefix.partial"
rm -rf "$staging"

# Runs a build step with its output in the log; the log's end on failure.
step() {
  say "$1"
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    say "failed: $* (the whole log: $log)"
    exit 1
  fi
}

cd "$work"
# apt-get checks the downloaded files against the hashes of the signed
# source index; dpkg-source checks them against the .dsc once more.
step "fetching icu $icu_version and taglib $taglib_version" \
  apt-get source --download-only "icu=$icu_version" "taglib=$taglib_version"
step "unpacking icu" dpkg-source -x icu_*.dsc icu
step "unpacking taglib" dpkg-source -x taglib_*.dsc taglib

jobs="-j2"
quiet="nice -n 19"
cross=x86_64-w64-mingw32
# Only what the program uses: the common and i18n libraries.
icu_options="--enable-static --disable-shared --disable-tests --disable-samples --disable-extras"
icu_options="$icu_options --disable-icuio --disable-layoutex"

# TagLib builds beside ICU (its own log), so that the two take half the
# time on two cores. Debian's TagLib takes utfcpp from libutfcpp-dev, whose
# headers sit in a folder of their own.
(
  log="$work/taglib.log"
  step "configuring taglib ($cross)" cmake -S taglib -B taglib-windows -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_BINDINGS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON -DCMAKE_CXX_FLAGS=-I/usr/include/utf8cpp \
    -DCMAKE_INSTALL_PREFIX="$staging"
  step "building taglib ($cross)" sh -c "$quiet cmake --build taglib-windows $jobs && cmake --install taglib-windows"
) &
taglib=$!

# ICU's data for the Windows libraries is packed by ICU's tools on this
# machine. Debian's icu-devtools holds them, built from this same source
# package, so no native ICU build is needed: a native configure writes the
# two files a cross build reads from its "cross build root", and bin/ there
# points at Debian's tools. (The prebuilt data needs icupkg and pkgdata only.)
devtools=$(dpkg-query -W -f='${Version}' icu-devtools)
if [ "$devtools" != "$icu_version" ]; then
  say "icu-devtools is $devtools, the source package $icu_version: install icu-devtools=$icu_version"
  exit 1
fi
mkdir icu-tools icu-windows
step "configuring icu (tools of this machine)" sh -c "cd icu-tools && \
  ../icu/source/configure $icu_options && make config/icucross.mk config/icucross.inc"
mkdir icu-tools/bin
ln -s "$(command -v icupkg || echo /usr/sbin/icupkg)" icu-tools/bin/icupkg
ln -s "$(command -v pkgdata)" icu-tools/bin/pkgdata

# The data the Windows libraries carry: the prebuilt archive without the
# items the keep list does not name.
dat=$(echo icu/source/data/in/icudt*l.dat)
grep -v '^#' "$keep" | sed '/^$/d' >keep.txt
step "listing icu's data" icu-tools/bin/icupkg -l "$dat" -o items.txt
grep -Evx -f keep.txt items.txt >remove.txt || true
# (icupkg names the items after the output file: same name, other folder.)
mkdir trimmed
step "trimming icu's data to $(grep -Exc -f keep.txt items.txt) of $(wc -l <items.txt) items" \
  icu-tools/bin/icupkg -r remove.txt "$dat" "trimmed/${dat##*/}"
mv "trimmed/${dat##*/}" "$dat"

# Of i18n the program needs the transliterator alone; without formatting,
# collation, regular expressions and IDNA the cross build compiles about
# half as much. In uconfig.h, so that the installed headers say the same.
config=icu/source/common/unicode/uconfig.h
{
  echo "#define UCONFIG_NO_FORMATTING 1"
  echo "#define UCONFIG_NO_COLLATION 1"
  echo "#define UCONFIG_NO_REGULAR_EXPRESSIONS 1"
  echo "#define UCONFIG_NO_IDNA 1"
  cat "$config"
} >uconfig.h
mv uconfig.h "$config"

# U_STATIC_IMPLEMENTATION: without it ICU's headers declare everything as
# imported from a DLL.
# shellcheck disable=SC2086
step "configuring icu ($cross)" sh -c "cd icu-windows && \
  CC=$cross-gcc-posix CXX=$cross-g++-posix AR=$cross-ar RANLIB=$cross-ranlib \
  CPPFLAGS=-DU_STATIC_IMPLEMENTATION CFLAGS=-O2 CXXFLAGS=-O2 \
  ../icu/source/configure --host=$cross --with-cross-build=$work/icu-tools \
  --disable-tools --with-data-packaging=static --prefix=$staging $icu_options"
# The data library goes where pkgdata puts a Windows library, bin/ (which
# must be there), and then beside the others.
mkdir -p "$staging/bin"
step "building icu ($cross)" sh -c "cd icu-windows && $quiet make $jobs && make install"
mv "$staging/bin/sicudt.a" "$staging/lib/libsicudt.a"

if ! wait "$taglib"; then
  say "taglib failed"
  exit 1
fi

ended=$(date +%s)
{
  echo "icu $icu_version"
  echo "taglib $taglib_version"
  echo "recipe $recipe"
  echo "seconds $((ended - started))"
} >"$staging/built"
rm -rf "$prefix"
mv "$staging" "$prefix"
rm -rf "$work"
say "built $prefix in $((ended - started)) s"
echo "$prefix"
