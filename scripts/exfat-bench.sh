#!/bin/sh
# A run and its undo on an exFAT volume (the file system of SD cards and
# USB sticks), which has no hard links: wall time and flush calls (fsync,
# fdatasync, syncfs, counted by strace) for books of 10, 1,000 and 10,000
# sections made by trelmo_run_bench --make. The volume is an image on a
# loop device mounted with exfat-fuse, so this needs root.
#
#   sh scripts/exfat-bench.sh TRELMO TRELMO_RUN_BENCH
#
# Prints one line per size: "sections run_s run_flushes undo_s undo_flushes
# tag_run_flushes tag_undo_flushes", the last two for a run with /T /L (every
# recording tagged, the playlist written) and its undo, on recordings made
# of real MPEG frames by lame (0 where lame is missing); nothing, and a line
# on standard error, where no exFAT volume can be had.
set -eu
trelmo=$(realpath "$1")
make_book=$(realpath "$2")
if [ "$(id -u)" != 0 ] || ! command -v mount.exfat-fuse >/dev/null 2>&1 || ! command -v strace >/dev/null 2>&1; then
  echo "exfat-bench: needs root, exfat-fuse, exfatprogs and strace (apt-get install exfat-fuse exfatprogs strace)" >&2
  exit 0
fi
scratch=$(mktemp -d /var/tmp/trelmo-exfat.XXXXXX)
loop=""
cleanup() {
  fusermount -u "$scratch/mnt" 2>/dev/null || true
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
truncate -s 1G "$scratch/exfat.img"
mkfs.exfat "$scratch/exfat.img" >/dev/null
if ! loop=$(losetup -f --show "$scratch/exfat.img" 2>/dev/null); then
  loop=""
  echo "exfat-bench: no loop device to be had" >&2
  exit 0
fi
mkdir "$scratch/mnt"
mount.exfat-fuse "$loop" "$scratch/mnt" >/dev/null 2>&1

# Seconds of one call of the program in the book's folder.
timed() {
  start=$(date +%s.%N)
  (cd "$scratch/mnt/book" && "$trelmo" "$@" </dev/null >/dev/null 2>&1) || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
# Flush calls of one call of the program in the book's folder.
flushes() {
  (cd "$scratch/mnt/book" &&
    strace -f -c -e trace=fsync,fdatasync,syncfs -o "$scratch/strace.txt" "$trelmo" "$@" </dev/null >/dev/null 2>&1) || true
  awk '$NF == "total" { print $4 }' "$scratch/strace.txt"
}

# One second of a tone, the audio every recording gets for the tag runs.
tone=""
if command -v lame >/dev/null 2>&1; then
  head -c 88200 /dev/zero | lame --quiet -r -s 44.1 --bitwidth 16 -m m - "$scratch/tone.mp3" 2>/dev/null && tone="$scratch/tone.mp3"
fi

for sections in 10 1000 10000; do
  "$make_book" --make "$scratch/mnt" "$sections" >/dev/null
  run_s=$(timed ncc.html)
  undo_s=$(timed ncc.html /R)
  run_f=$(flushes ncc.html)
  undo_f=$(flushes ncc.html /R)
  tag_f=0
  tag_undo_f=0
  if [ -n "$tone" ]; then
    for mp3 in "$scratch/mnt/book/"*.mp3; do cp "$tone" "$mp3"; done
    tag_f=$(flushes ncc.html /T /L)
    tag_undo_f=$(flushes ncc.html /R)
  fi
  echo "$sections $run_s ${run_f:-0} $undo_s ${undo_f:-0} ${tag_f:-0} ${tag_undo_f:-0}"
  rm -rf "$scratch/mnt/book"
done
