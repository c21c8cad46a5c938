#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets from small texts of our own
and, when present, the demo book's files."""
import os
import pathlib

root = pathlib.Path(__file__).resolve().parent
corpus = root / "corpus"

snippets = [
    '<html><body><h1><a href="a.smil#t1">Kapitel 1</a></h1></body></html>',
    '<a href="x>y">t</a><!-- a > b --><!DOCTYPE html>',
    '<Script>a=\'x>y\';</SCRIPT><script>\r\n<!--\r\nx=1;\r\n//-->\r\n</script>',
    '<script>/* <b> */ var s = "</script" ; // c\r\n</script >x</script>',
    '<p  align=center><img alt="" src=a.png><a <b>>x > y',
    '<audio src="a.mp3" clip-begin="npt=0.000s"/><par id=\'p\'>',
]


def utf16_pairs(text: str) -> bytes:
    out = bytearray()
    for ch in text:
        code = ord(ch)
        if code < 0x80:
            out += bytes([code, 0])
        else:
            out += bytes([code & 0xFF, 0x80 | ((code >> 8) & 0x7F)])
    return bytes(out)


def write(target: str, name: str, data: bytes) -> None:
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


for i, s in enumerate(snippets):
    write("tokenizer", f"snippet{i}", bytes([i * 37 % 256]) + utf16_pairs(s))
    write("tagobject", f"snippet{i}", utf16_pairs(s.split(">")[0]))
    write("stringlist", f"utf8-{i}", s.encode("utf-8"))

for i, tag in enumerate(['a href="x.smil#t1" class=title', '/A', 'option selected', 'a title="open',
                         'p  align=center', 'br /', '< a', 'img alt="" src=a.png', 'a title="one two"']):
    write("tagobject", f"tag{i}", utf16_pairs(tag))

text = "Kapitel für Kapitel: Übung?\r\nZeile 2\nZeile 3\r"
write("stringlist", "bom-utf8", b"\xef\xbb\xbf" + text.encode("utf-8"))
write("stringlist", "bom-utf16le", b"\xff\xfe" + text.encode("utf-16-le"))
write("stringlist", "bom-utf16be", b"\xfe\xff" + text.encode("utf-16-be"))
write("stringlist", "cp1252", text.encode("cp1252") + bytes([0x81, 0x8D, 0x8F, 0x90, 0x9D]))
write("stringlist", "declared", b'<?xml version="1.0" encoding="windows-1252"?>\r\n<smil/>\r\n')
write("stringlist", "meta", b'<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">\n')

for i, args in enumerate([["ncc.html"], ["/h"], ["/?", "/x"], ["C:/books/ncc.html"], ["my book.html", "a|b"],
                          ["/hilfe", "//", "/\u00e4"], ["  ", ""]]):
    write("param", f"args{i}", utf16_pairs("\0".join(args)))

demo = root.parent / "samples" / "demo"
if demo.is_dir():
    for path in sorted(demo.iterdir()):
        if path.suffix.lower() in (".html", ".smil"):
            data = path.read_bytes()
            write("stringlist", "demo-" + path.name, data)
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError:
                # The demo book is written in Windows-1252.
                text = data.decode("cp1252", errors="replace")
            write("tokenizer", "demo-" + path.name, bytes([len(data) % 256]) + utf16_pairs(text))


# Whole books for fuzz_book, written out file by file (the target's
# "TRELMO-BOOK" format): the demo book, with and without a fault or a stop,
# and small books of our own. Bytes that do not start so are choices that
# build a book; a few of those are seeds as well.
def book(files, fault=None):
    out = b"TRELMO-BOOK\n"
    if fault:
        out += b"fault " + fault.encode("ascii") + b"\n"
    for name, data in files:
        out += b"--- " + name.encode("utf-8") + b"\n" + data + b"\n"
    return out


def smil(sources, encoding="utf-8"):
    text = f'<?xml version="1.0" encoding="{encoding}"?>\r\n<smil><body><seq>\r\n'
    for i, src in enumerate(sources, 1):
        text += (f'<par id="p{i}"><text src="ncc.html#h{i}"/>'
                 f'<audio src="{src}" clip-begin="npt=0.000s" id="a{i}"/></par>\r\n')
    return text + "</seq></body></smil>\r\n"


def ncc(anchors):
    body = "".join(f'<h1 id="h{i}"><a href="{href}">{title}</a></h1>\r\n' for i, (href, title) in enumerate(anchors, 1))
    return ('<html><head><meta name="ncc:charset" content="utf-8"><title>Buch</title></head><body>\r\n'
            + body + "</body></html>\r\n")


if demo.is_dir():
    demo_files = [(p.name, b"" if p.suffix.lower() == ".mp3" else p.read_bytes())
                  for p in sorted(demo.iterdir()) if p.is_file()]
    write("book", "demo", book(demo_files))
    # fault <kind> <operation> <error> <occurrence> [<name>]; kinds: 1 fails,
    # 2 stops before the call, 3 after it. Operations: 0 any, 1 status,
    # 2 attributes, 3 list, 4 read, 5 replace, 6 link, 7 move, 8 delete.
    for i, fault in enumerate(["2 5 0 4", "3 6 0 3", "1 5 5 2", "1 6 9 1 dtb_0003.mp3", "1 8 8 2", "2 0 0 40",
                               "3 8 0 5", "1 4 2 3"]):
        write("book", f"demo-fault{i}", book(demo_files, fault))

notes = [("ncc.html", ncc([("n.smil#x", "Anmerkungen"), ("a.smil#x", "Kapitel 1"), ("a.smil#y", "1")]).encode()),
         ("n.smil", smil(["n.mp3"]).encode()), ("a.smil", smil(["a.mp3", "n.mp3"]).encode()),
         ("n.mp3", b""), ("a.mp3", b"")]
write("book", "notes", book(notes))
write("book", "notes-stop", book(notes, "2 5 0 2"))
collide = [("ncc.html", ncc([("a.smil", "Kapitel 1"), ("b.smil", "Kapitel 1"), ("c.smil", "K&auml;se &amp; Brot")]).encode()),
           ("a.smil", smil(["1_Kapitel_1.mp3"]).encode()), ("b.smil", smil(["b.mp3"]).encode()),
           ("c.smil", smil(["fehlt.mp3"]).encode()), ("1_Kapitel_1.mp3", b""), ("b.mp3", b""), ("2_Kapitel_1.mp3", b"")]
write("book", "collide", book(collide))
utf16 = [("ncc.html", ncc([("a.smil#x", "Größe"), ("b.smil#x", "Übung")]).encode("cp1252")),
         ("a.smil", b"\xff\xfe" + smil(["a.mp3"], "utf-16").encode("utf-16-le")),
         ("b.smil", smil(["b.mp3"], "windows-1252").replace('src="b.mp3"', "src='b.mp3'").encode("cp1252")),
         ("a.mp3", b""), ("b.mp3", b"")]
write("book", "encodings", book(utf16))
rng = __import__("random").Random(18)
for i in range(6):
    write("book", f"choices{i}", bytes(rng.randrange(256) for _ in range(64 + 96 * i)))
