// Real MP3 files for the tests and a second reader of their tags: lame
// encodes a short tone, mutagen (Debian's python3-mutagen) reads the tags
// back. Linux only, like the tag library.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/TestUtil.h"

namespace trelmo::mp3test {

namespace fs = std::filesystem;
using apptest::RunTrelmo;

// Debian's programs: lame, and the python that has python3-mutagen.
inline const fs::path kLame = "/usr/bin/lame";
inline const fs::path kPython = "/usr/bin/python3";

// Half a second of a 440 Hz tone, 16-bit mono at 22050 Hz, encoded by
// lame with `tagArgs` (its tag options).
inline std::string EncodeTone(const std::vector<std::string>& tagArgs) {
  test::TempDir dir;
  std::string pcm;
  for (int i = 0; i < 11025; ++i) {
    const auto sample = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 22050.0));
    pcm.push_back(static_cast<char>(sample & 0xFF));
    pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
  }
  test::WriteAll(dir / "tone.raw", pcm);
  std::vector<std::string> args = {"-r", "-s", "22.05", "--bitwidth", "16", "--signed", "--little-endian",
                                   "-m", "m", "-b", "32", "--silent"};
  args.insert(args.end(), tagArgs.begin(), tagArgs.end());
  args.insert(args.end(), {"tone.raw", "tone.mp3"});
  const apptest::TProgramRun run = RunTrelmo(kLame, args, dir.path());
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  return test::ReadAll(dir / "tone.mp3");
}

// The end of an ID3v2 tag at the start (0 without one), from its header.
inline size_t TagEnd(const std::string& bytes) {
  if (bytes.compare(0, 3, "ID3") != 0) return 0;
  size_t size = 0;
  for (size_t i = 6; i < 10; ++i) size = (size << 7) | static_cast<uint8_t>(bytes[i]);
  return size + 10;
}

// What mutagen reads of every file of `dir` whose name ends in ".mp3", in
// one call of the reader: file name -> "version=2.3" ("none" without a
// tag), one line "ID|encoding|text" per frame (sorted; a picture's text
// is "<picture type>,<MIME type>,<its bytes in hex>"), "length=<seconds>"
// ("none" for a file without MPEG frames), "v1=<title>" when it finds an
// ID3v1 tag, and "v1TPE1", "v1TALB", "v1TRCK", "v1TDRC", "v1COMM" for its
// artist, album, track, year and comment where it has them.
inline std::map<std::string, std::map<std::string, std::string>> ReadFolderWithMutagen(const fs::path& dir) {
  static const char* const kScript = R"(
import os, sys
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.id3._id3v1 import find_id3v1
from mutagen.mp3 import MP3
folder = sys.argv[1]
lines = []
for name in sorted(os.listdir(folder)):
    if not name.endswith(".mp3"):
        continue
    path = os.path.join(folder, name)
    lines.append("file=" + name)
    try:
        tag = ID3(path)
        lines.append("version=%d.%d" % tag.version[:2])
    except ID3NoHeaderError:
        tag = {}
        lines.append("version=none")
    for key in sorted(tag.keys()):
        frame = tag[key]
        encoding = getattr(frame, "encoding", None)
        text = "/".join(str(t) for t in frame.text) if hasattr(frame, "text") else ""
        if key.startswith("APIC"):
            text = "%d,%s,%s" % (frame.type, frame.mime, frame.data.hex())
        lines.append("%s=%s|%s" % (key, "" if encoding is None else int(encoding), text))
    try:
        lines.append("length=%.3f" % MP3(path).info.length)
    except Exception:
        lines.append("length=none")
    with open(path, "rb") as f:
        v1, _ = find_id3v1(f)
    if v1 is not None and "TIT2" in v1:
        lines.append("v1=%s" % v1["TIT2"].text[0])
    for key in ("TPE1", "TALB", "TRCK", "TDRC", "COMM"):
        if v1 is not None and key in v1:
            lines.append("v1%s=%s" % (key, v1[key].text[0]))
sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))
)";
  const apptest::TProgramRun run = RunTrelmo(kPython, {"-c", kScript, dir.string()}, dir);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::map<std::string, std::map<std::string, std::string>> found;
  std::string file;
  size_t from = 0;
  while (from < run.Out.size()) {
    const size_t end = run.Out.find('\n', from);
    const std::string line = run.Out.substr(from, end - from);
    from = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (line.substr(0, equals) == "file")
      file = line.substr(equals + 1);
    else
      found[file][line.substr(0, equals)] = line.substr(equals + 1);
  }
  return found;
}

// The same for one file's bytes.
inline std::map<std::string, std::string> ReadWithMutagen(const std::string& mp3) {
  test::TempDir dir;
  test::WriteAll(dir / "a.mp3", mp3);
  return ReadFolderWithMutagen(dir.path())["a.mp3"];
}

}  // namespace trelmo::mp3test
