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
