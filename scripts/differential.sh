#!/bin/sh
# Differential test: the program of this working tree against a reference
# build of an earlier revision. Both run the same sequence of commands on
# fresh copies of the same books (the demo book, the shared books beside the
# repository, and generated books full of awkward cases); after every step
# the exit status, standard output, standard error and the whole tree of the
# book (names, bytes, mode bits, the journal included) must be the same.
#
#   sh scripts/differential.sh                  this tree against BASE
#   BASE=<rev> sh scripts/differential.sh       another reference revision
#   NEW=<path to trelmo> sh scripts/differential.sh
#                                               a program built elsewhere
#                                               instead of this tree's
#
# The reference is built once per commit (Release, the trelmo target alone)
# and kept in build/differential/<commit>/trelmo; this tree's program is
# built the same way in build/differential/current. Other knobs: CXX (g++),
# DIFF_LINES (lines of each diff shown, 120), TRELMO_DIFF_BOOKS (folder of
# real books, ../shared/books beside the repository when not set),
# TRELMO_DIFF_KEEP=1 (keep the scratch folder: each book's two copies as
# the last step left them, and every step's status, output and errors).
#
# Exit status: 0 when every step of every book agreed, 1 after all books
# when any did not, 2 when something could not be built or prepared.
set -eu
# Paths given by the caller are relative to the caller's folder.
case "${NEW:-}" in "" | /*) ;; *) NEW=$PWD/$NEW ;; esac
case "${TRELMO_DIFF_BOOKS:-}" in "" | /*) ;; *) TRELMO_DIFF_BOOKS=$PWD/$TRELMO_DIFF_BOOKS ;; esac
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/deps.sh build test >&2
umask 022

# The program before its planning and applying were restructured: what
# every restructured revision must still do, message for message and byte
# for byte.
base=${BASE:-32d3ac0}
if ! base_commit=$(git rev-parse --verify --quiet "$base^{commit}"); then
  echo "differential: \"$base\" is no commit of this repository" >&2
  exit 2
fi
diff_lines=${DIFF_LINES:-120}
books_dir=${TRELMO_DIFF_BOOKS:-$top/../shared/books}

work=$(mktemp -d "${TMPDIR:-/tmp}/trelmo-differential.XXXXXX")
keep=${TRELMO_DIFF_KEEP:-0}
finish() {
  if [ "$keep" = 1 ]; then
    echo "differential: the books, their copies and each step's output are kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# build_trelmo SOURCE BUILD: the program alone, as a user builds it for speed.
build_trelmo() {
  if ! { CXX=${CXX:-g++} cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DTRELMO_TESTS=OFF -DTRELMO_BENCH=OFF &&
         cmake --build "$2" -j 2 --target trelmo; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "differential: the build in $2 failed" >&2
    exit 2
  fi
}

ref_cache=build/differential/$base_commit
if [ ! -x "$ref_cache/trelmo" ]; then
  echo "differential: building the reference $base ($base_commit)" >&2
  # The committed tree alone: what a clean clone of that revision builds.
  mkdir "$work/base-src"
  git archive "$base_commit" | tar -x -C "$work/base-src"
  build_trelmo "$work/base-src" "$work/base-build"
  mkdir -p "$ref_cache"
  # Moved into place whole, so a stopped build never leaves a binary that
  # a later run would take for the reference.
  cp "$work/base-build/trelmo" "$ref_cache/trelmo.partial"
  mv "$ref_cache/trelmo.partial" "$ref_cache/trelmo"
  rm -rf "$work/base-src" "$work/base-build"
fi
if [ -n "${NEW:-}" ]; then
  new_program=$NEW
  new_name=$NEW
else
  echo "differential: building this working tree" >&2
  build_trelmo . build/differential/current
  new_program=build/differential/current/trelmo
  new_name="the working tree"
fi
if [ ! -f "$new_program" ] || [ ! -x "$new_program" ]; then
  echo "differential: $new_program is no program" >&2
  exit 2
fi
# Both under the same name, since the program names itself after its file;
# copies, so a build beside this run cannot swap a program midway.
mkdir -p "$work/bin/ref" "$work/bin/new"
cp "$ref_cache/trelmo" "$work/bin/ref/trelmo"
cp "$new_program" "$work/bin/new/trelmo"

# ---------------------------------------------------------------------------
# The books, each a folder below $work/books that the runs never touch.
mkdir "$work/books"

# Half a second of MP3 frames, and the same with an old ID3v1 and ID3v2
# tag, for /T to work on.
head -c 22050 /dev/zero >"$work/silence.raw"
# lame warns that libsndfile may ignore -r on every run; only a failure is shown.
encode() {  # OUT [lame's tag options]
  out=$1
  shift
  if ! lame -r -s 22.05 --bitwidth 16 --signed --little-endian -m m -b 32 --silent "$@" \
       "$work/silence.raw" "$work/$out" >"$work/lame.log" 2>&1 || [ ! -s "$work/$out" ]; then
    cat "$work/lame.log" >&2
    echo "differential: lame could not make $out" >&2
    exit 2
  fi
}
encode tone.mp3
encode tagged.mp3 --add-id3v2 --tt "Alter Titel" --ta "Jemand" --tl "Altes Album" --ty 1999 --tc "alt"

cp -R samples/demo "$work/books/demo"

# The shared books are read-only and stay so: each is copied, and its
# empty placeholder recordings become MP3 frames so that there is
# something to tag.
if [ -d "$books_dir" ]; then
  for b in "$books_dir"/*; do
    [ -f "$b/ncc.html" ] || continue
    name=shared-$(basename "$b")
    cp -R "$b" "$work/books/$name"
    chmod -R u+w "$work/books/$name"
    find "$work/books/$name" -name '*.mp3' -size 0 -exec cp "$work/tone.mp3" {} \;
  done
fi

# Generated books. The tests write their books in C++ and the benchmark's
# generator makes only plain ones, so these are written here.
/usr/bin/python3 - "$work/books" "$work/tone.mp3" "$work/tagged.mp3" <<'PY'
import os, sys

out, tone_path, tagged_path = sys.argv[1:4]
tone = open(tone_path, "rb").read()
tagged = open(tagged_path, "rb").read()


def smil(sources, eol="\r\n", head='<?xml version="1.0" encoding="utf-8"?>', quote='"'):
    """A DAISY 2.02 SMIL file whose audio elements play `sources` in turn,
    each a name or (name, clip begin, clip end)."""
    lines = [head, "<!DOCTYPE smil PUBLIC \"-//W3C//DTD SMIL 1.0//EN\" \"http://www.w3.org/TR/REC-smil/SMIL10.dtd\">",
             "<smil><head>", '<meta name="dc:format" content="Daisy 2.02" />', "</head><body><seq>"]
    for n, source in enumerate(sources, 1):
        name, begin, end = source if isinstance(source, tuple) else (source, 0.0, 5.0)
        lines.append('<par endsync="last" id="p%d"><text src="ncc.html#h%d" id="t%d"/>' % (n, n, n))
        lines.append('<audio src=%s%s%s clip-begin="npt=%.3fs" clip-end="npt=%.3fs" id="a%d"/></par>'
                     % (quote, name, quote, begin, end, n))
    lines.append("</seq></body></smil>")
    return eol.join(lines) + eol


def ncc(body, meta, eol="\r\n", charset="utf-8"):
    return eol.join(['<?xml version="1.0" encoding="%s"?>' % charset,
                     "<html><head><title>Buch</title>"] + meta +
                    ['<meta name="ncc:charset" content="%s"/>' % charset, "</head><body>"] + body +
                    ["</body></html>"]) + eol


def write(folder, name, data, mode=None):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)
    if mode is not None:
        os.chmod(path, mode)


def book(name):
    folder = os.path.join(out, name)
    os.mkdir(folder)
    return folder


# Titles that need every rule of the naming, and sections that fail in
# every way the program knows, among ones that work.
d = book("gen-odd")
body = [
    # First, so its number is known: "01_Belegt.mp3" holds another file.
    '<h1 id="h0"><a href="s00.smil#t1">Belegt</a></h1>',
    '<h1 id="h1"><a href="s01.smil#t1">Kapitel 1: Ärger über Öl</a></h1>',
    # Every character Windows forbids in names, and the two a SMIL
    # reference would misread.
    '<h2 id="h2"><a href="s02.smil#t1">Was? &quot;Ja&quot; a/b\\c*d&lt;e&gt;f #1 50%</a></h2>',
    # "|" is not replaced: the section fails, except under /A.
    '<h2 id="h21"><a href="s19.smil#t1">Entweder|oder</a></h2>',
    # References, blanks around it, a line break inside it, a soft hyphen.
    '<h2 id="h3"><a href="s03.smil#t1">  Stra&szlig;e\r\n      &amp; Br&uuml;cke&shy;n&nbsp;</a></h2>',
    # Two headings and a page number into one SMIL file.
    '<h1 id="h4"><a href="s04.smil#t1">Teil A</a></h1>',
    '<span class="page-normal" id="pg5"><a href="s04.smil#t2">5</a></span>',
    '<h2 id="h5"><a href="s04.smil#t3">Teil B</a></h2>',
    # Its SMIL file names a recording that is not there.
    '<h1 id="h6"><a href="s05.smil#t1">Verlorene Aufnahme</a></h1>',
    # Read-only SMIL file and recording.
    '<h1 id="h7"><a href="s06.smil#t1">Schreibgeschützt</a></h1>',
    # One title twice.
    '<h1 id="h8"><a href="s07.smil#t1">Zwischenspiel</a></h1>',
    '<h1 id="h9"><a href="s08.smil#t1">Zwischenspiel</a></h1>',
    # Letter case: the link and the audio source differ from the files.
    '<h1 id="h10"><a href="S09.SMIL#t1">Groß und klein</a></h1>',
    # Several recordings in one section, one of them not quoted alike.
    '<h1 id="h11"><a href="s10.smil#t1">Viele Aufnahmen</a></h1>',
    '<h1 id="h12"><a href="s11.smil#t1">Глава 11 — Начало</a></h1>',
    '<h1 id="h13"><a href="s12.smil#t1">Preis € 5 \u202eevil\u202c</a></h1>',
    # No title, and a SMIL file that does not exist.
    '<h1 id="h14"><a href="s13.smil#t1"></a></h1>',
    '<h1 id="h15"><a href="fehlt.smil#t1">Ohne SMIL</a></h1>',
    # Recordings that are no MP3 files: other bytes, and none.
    '<h1 id="h16"><a href="s15.smil#t1">Kein MP3</a></h1>',
    '<h1 id="h17"><a href="s16.smil#t1">Leer</a></h1>',
    '<h1 id="h18"><a href="s17.smil#t1">Mit altem Tag</a></h1>',
    # A link out of the book's folder, and an audio source that climbs out.
    '<h1 id="h19"><a href="../draussen.smil#t1">Draußen</a></h1>',
    '<h1 id="h20"><a href="s18.smil#t1">Nach oben</a></h1>',
]
meta = ['<meta name="dc:title" content="Größe &amp; Glück: Bücher?"/>',
        '<meta name="dc:creator" content="Jürgen Müller"/>',
        '<meta name="dc:date" content="2024-05-01"/>',
        '<meta name="dc:language" content="de"/>',
        '<meta name="ncc:setInfo" content="1 of 2"/>']
write(d, "ncc.html", ncc(body, meta))
for k in (0, 1, 2, 3, 7, 8, 11, 12, 19):
    write(d, "s%02d.smil" % k, smil(["s%02d.mp3" % k], eol="\n" if k % 2 else "\r\n"))
    write(d, "s%02d.mp3" % k, tone)
write(d, "01_Belegt.mp3", "im Weg")
write(d, "s04.smil", smil([("s04.mp3", 0.0, 4.0), ("s04.mp3", 4.0, 9.5), ("s04.mp3", 9.5, 12.0)]))
write(d, "s04.mp3", tone)
write(d, "s05.smil", smil(["fehlt.mp3"]))
write(d, "s06.smil", smil(["s06.mp3"]), mode=0o444)
write(d, "s06.mp3", tone, mode=0o444)
write(d, "s09.smil", smil(["Track09.MP3"]))
write(d, "track09.mp3", tone)
write(d, "s10.smil", smil(["s10a.mp3", "s10b.mp3", ("s10a.mp3", 5.0, 8.0), "s10c.mp3"]) +
      "<!-- ein Verweis ohne Anführungszeichen: -->\r\n" + smil(["s10d.mp3"], quote="'"))
for part in "abcd":
    write(d, "s10%s.mp3" % part, tone)
write(d, "s13.smil", smil(["s13.mp3"]))
write(d, "s13.mp3", tone)
write(d, "s15.smil", smil(["s15.mp3"]))
write(d, "s15.mp3", "ID3-kein-mp3")
write(d, "s16.smil", smil(["s16.mp3"]))
write(d, "s16.mp3", b"")
write(d, "s17.smil", smil(["s17.mp3"]))
write(d, "s17.mp3", tagged)
write(d, "s18.smil", smil(["../oben.mp3"]))
# A SMIL file no link reaches (the notes) that names recordings of two sections.
write(d, "notes.smil", smil(["s01.mp3", "s10b.mp3", "Track09.mp3"]))
# The user's own files beside the book: an ASCII playlist under the name
# /L /A gives its playlist, and the cover picture /B finds.
write(d, "Groesse_Glueck_Buecher.m3u", "#EXTM3U\r\nmeine-liste.mp3\r\n")
write(d, "cover.jpg", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + bytes(64) + b"\xff\xd9")
write(d, "liesmich.txt", "Kein Teil des Buches.\n")

# As a Windows producer writes a book: the NCC file in Windows-1252, SMIL
# files of ASCII bytes labelled in one-byte encodings with the titles as
# character references, one with a byte-order mark, names in capitals
# where the files have small letters.
d = book("gen-windows")
# The Arabic title comes first: it makes register.smil UTF-8 (relabelled),
# which the later titles then fit.
body = ['<h1 id="h1"><a href="KAP1.SMIL#t1">&#1603;&#1578;&#1575;&#1576;</a></h1>',
        '<h1 id="h2"><a href="kap2.smil#t1">Übung macht den Meister</a></h1>',
        '<h1 id="h3"><a href="kap3.smil#t1">Caf&eacute; &#x4E2D;&#x6587;</a></h1>',
        '<h1 id="h4"><a href="kap4.smil#t1">Schlusswort</a></h1>']
meta = ['<meta name="dc:title" content="Übungsbuch"/>',
        '<meta http-equiv="Content-Type" content="text/html; charset=windows-1252"/>']
write(d, "ncc.html", ncc(body, meta, charset="windows-1252").encode("cp1252"))
write(d, "kap1.smil", smil(["KAP1.MP3"], head='<?xml version="1.0" encoding="us-ascii"?>'))
write(d, "kap2.smil", smil(["kap2.mp3"], head="<?xml version='1.0' encoding='ISO-8859-1'?>"))
write(d, "kap3.smil", "\ufeff" + smil(["kap3.mp3"]))
write(d, "kap4.smil", smil(["kap4.mp3"], head='<?xml version="1.0" encoding="windows-1252"?>'))
write(d, "register.smil", smil(["kap1.mp3", "KAP2.mp3", "kap3.mp3"], head='<?xml version="1.0" encoding="us-ascii"?>'))
for k in range(1, 5):
    write(d, "kap%d.mp3" % k, tone)

# One recording played by two sections, a notes file naming every third
# one, a file in the way of a new name, and SMIL files ending their lines
# in LF and CR LF by turns.
d = book("gen-shared")
body = []
notes = []
for k in range(1, 10):
    body.append('<h1 id="h%d"><a href="s%d.smil#h">Teil %d</a></h1>' % (k, k, k))
    mp3 = "s3.mp3" if k == 4 else "s%d.mp3" % k
    write(d, "s%d.smil" % k, smil([mp3], eol="\n" if k % 2 == 0 else "\r\n"))
    if k != 4:
        write(d, mp3, tone)
    if k % 3 == 0:
        notes.append(mp3)
write(d, "ncc.html", ncc(body, ['<meta name="dc:title" content="Geteilte Aufnahmen"/>']))
write(d, "notes.smil", smil(notes))
write(d, "5_Teil_6.mp3", "im Weg")

# Enough sections for three-digit numbers, two clips per recording, no
# book title (so the playlist is playlist.m3u8) and a playlist of the
# user's under that name already.
d = book("gen-many")
body = []
for k in range(1, 131):
    tag = "h1" if k % 10 == 1 else "h2"
    body.append('<%s id="h%d"><a href="d%03d.smil#t1">Abschnitt %d von 130</a></%s>' % (tag, k, k, k, tag))
    write(d, "d%03d.smil" % k, smil([("d%03d.mp3" % k, 0.0, 1.25), ("d%03d.mp3" % k, 1.25, 2.5)]))
    write(d, "d%03d.mp3" % k, tone)
write(d, "ncc.html", ncc(body, ['<meta name="dc:creator" content="Niemand"/>']))
write(d, "playlist.m3u8", "#EXTM3U\r\nvom-nutzer.mp3\r\n")
PY

# ---------------------------------------------------------------------------
# The runs. Each step is one command line; standard input is /dev/null, as
# the end-to-end tests run the program, so a problem's key wait returns at
# once. Steps are separated by ";", the words of a step by blanks.
steps="ncc.html /V;ncc.html;ncc.html;ncc.html /R /V;ncc.html /R;ncc.html /L /T /A;ncc.html /R"
# A playlist an earlier run wrote under another name: /A changes the name
# of the playlist of a book whose title is not ASCII.
steps="$steps;ncc.html /L;ncc.html /L /A /V;ncc.html /L /A;ncc.html /R;ncc.html /R"
# The cover picture last: revisions before it know no /B.
steps="$steps;ncc.html /T /B /V;ncc.html /T /B;ncc.html /R"

# Compares the two copies after a step: status, output and tree. Prints
# the differences and ends with 1 when there are any.
compare() {
  /usr/bin/python3 - "$diff_lines" "$@" <<'PY'
import difflib, hashlib, os, stat, sys

limit, runs, n, book, step = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def console(side, stream):
    # The copies live in different folders; the path of each reads as one word.
    data = read(os.path.join(runs, "%s.%s.%s" % (n, side, stream)))
    return data.replace(os.fsencode(os.path.join(runs, side)), b"TEMP")


def tree(root):
    """path -> "kind mode size hash" (or the link's target) for everything below root, root included."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in [""] + dirs + files if folder == root else dirs + files:
            path = os.path.join(folder, name) if name else folder
            st = os.lstat(path)
            mode = "%04o" % stat.S_IMODE(st.st_mode)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = "link %s -> %s" % (mode, os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = "dir %s" % mode
            elif stat.S_ISREG(st.st_mode):
                entries[rel] = "file %s %d %s" % (mode, st.st_size, hashlib.sha256(read(path)).hexdigest()[:16])
            else:
                entries[rel] = "other %s" % mode
    return entries


def lines(data):
    return data.decode("utf-8", "backslashreplace").splitlines(keepends=True)


shown = []


def show(what, a, b):
    diff = list(difflib.unified_diff(a, b, "reference/" + what, "new/" + what))
    if len(diff) > limit:
        diff = diff[:limit] + ["... %d more lines of diff\n" % (len(diff) - limit)]
    shown.append("".join(l if l.endswith("\n") else l + "\n\\ no line end\n" for l in diff))


ref_status, new_status = (read(os.path.join(runs, "%s.%s.status" % (n, side))).strip() for side in ("ref", "new"))
if ref_status != new_status:
    shown.append("exit status: reference %s, new %s\n" % (ref_status.decode(), new_status.decode()))
for stream in ("out", "err"):
    a, b = console("ref", stream), console("new", stream)
    if a != b:
        show("std" + stream, lines(a), lines(b))
ref_root, new_root = os.path.join(runs, "ref", "book"), os.path.join(runs, "new", "book")
a, b = tree(ref_root), tree(new_root)
if a != b:
    listing = lambda t: ["%s  %s\n" % (os.fsencode(p).decode("utf-8", "backslashreplace"), t[p]) for p in sorted(t)]
    show("tree", listing(a), listing(b))
    # The text of each file that is in both but differs (journal, SMIL
    # files, playlists), so the diff says what changed.
    for path in sorted(set(a) & set(b)):
        if a[path] == b[path] or not a[path].startswith("file") or not b[path].startswith("file"):
            continue
        x, y = read(os.path.join(ref_root, path)), read(os.path.join(new_root, path))
        if x != y and b"\0" not in x + y and len(x) + len(y) < 4 << 20:
            show(os.fsencode(path).decode("utf-8", "backslashreplace"), lines(x), lines(y))
if shown:
    sys.stdout.write("differential: %s, step \"%s\": the programs differ\n" % (book, step))
    sys.stdout.write("".join(shown))
    sys.exit(1)
PY
}

# Each book's copies and the output of each step stay in runs/<book>, for
# a look afterwards with TRELMO_DIFF_KEEP=1.
failed=""
for source in "$work/books"/*; do
  book=$(basename "$source")
  runs=$work/runs/$book
  mkdir -p "$runs/ref" "$runs/new"
  cp -R -p "$source" "$runs/ref/book"
  cp -R -p "$source" "$runs/new/book"
  count=0
  differing=0
  rest=$steps
  while [ -n "$rest" ]; do
    step=${rest%%;*}
    case "$rest" in *";"*) rest=${rest#*;} ;; *) rest="" ;; esac
    count=$((count + 1))
    for side in ref new; do
      status=0
      # shellcheck disable=SC2086
      (cd "$runs/$side/book" && exec "$work/bin/$side/trelmo" $step) \
        </dev/null >"$runs/$count.$side.out" 2>"$runs/$count.$side.err" || status=$?
      echo "$status" >"$runs/$count.$side.status"
    done
    if ! compare "$runs" "$count" "$book" "$count: trelmo $step"; then
      differing=$((differing + 1))
    fi
  done
  if [ "$differing" -eq 0 ]; then
    echo "differential: $book: $count steps, same status, output and files"
  else
    echo "differential: $book: $differing of $count steps differ"
    failed="$failed $book"
  fi
done

if [ -n "$failed" ]; then
  echo "differential: $new_name differs from $base ($base_commit) on:$failed" >&2
  exit 1
fi
echo "differential: $new_name behaves as $base ($base_commit) on every book"
