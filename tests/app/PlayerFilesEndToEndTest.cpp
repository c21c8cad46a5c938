// A book made ready for plain MP3 players, as a user does it: the real
// binary with /L /T /A on copies of the shared books and the demo book
// (their placeholder recordings replaced by real MP3 frames from lame) and
// on small generated books. What the run leaves is read back by other
// means than the program's own: the playlist as text, the tags with
// mutagen, the reading order from the NCC file with a pattern; the undo
// then gives back the book as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Journal.h"
#include "app/Mp3TestSupport.h"
#include "common/TestUtil.h"
#include "platform/StringList.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;
using namespace mp3test;

// Names, bytes and permission bits of every file of `dir`; with `times`
// also the inode and the time stamps, which a run that writes nothing
// keeps as well.
struct TFileState {
  std::string Bytes;
  mode_t Mode = 0;
  ino_t Inode = 0;
  long Modified = 0;
  long ModifiedNanoseconds = 0;
  bool operator==(const TFileState&) const = default;
};
std::map<std::string, TFileState> Tree(const fs::path& dir, bool times = false) {
  std::map<std::string, TFileState> tree;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    TFileState state{test::ReadAll(entry.path()), st.st_mode};
    if (times) {
      state.Inode = st.st_ino;
      state.Modified = static_cast<long>(st.st_mtim.tv_sec);
      state.ModifiedNanoseconds = st.st_mtim.tv_nsec;
    }
    tree[entry.path().filename().string()] = state;
  }
  return tree;
}

// A text file of the book as the program reads it (a Windows-1252 NCC
// file compares as UTF-8).
std::string BookText(const fs::path& file) {
  TStringList list;
  list.LoadFromBytes(test::ReadAll(file));
  return ToUtf8(list.Text());
}

std::string MetaOf(const std::string& ncc, const std::string& name) {
  std::smatch found;
  const std::regex meta("<meta name=\"" + name + "\" content=\"([^\"]*)\"");
  return std::regex_search(ncc, found, meta) ? found[1].str() : std::string();
}

// Every recording the book plays in reading order, each once: per NCC
// anchor whose SMIL file and first recording are there (and whose first
// recording no earlier anchor had), that first recording, then the others
// the SMIL file plays that are no section's first. `firsts` receives the
// sections' own recordings.
std::vector<std::string> ReadingOrder(const fs::path& dir, std::vector<std::string>* firsts = nullptr) {
  const std::string ncc = BookText(dir / "ncc.html");
  const std::regex href("href=\"([^\"#]*\\.smil)#");
  const std::regex source("<audio[^>]*\\ssrc=\"([^\"]*)\"");
  std::vector<std::vector<std::string>> sections;
  std::set<std::string> own;
  for (auto it = std::sregex_iterator(ncc.begin(), ncc.end(), href); it != std::sregex_iterator(); ++it) {
    const fs::path smil = dir / (*it)[1].str();
    if (!fs::is_regular_file(smil)) continue;
    const std::string text = BookText(smil);
    std::vector<std::string> sources;
    for (auto s = std::sregex_iterator(text.begin(), text.end(), source); s != std::sregex_iterator(); ++s)
      sources.push_back((*s)[1].str());
    if (sources.empty() || !fs::is_regular_file(dir / sources.front()) || !own.insert(sources.front()).second) continue;
    if (firsts != nullptr) firsts->push_back(sources.front());
    sections.push_back(std::move(sources));
  }
  std::vector<std::string> order;
  for (const std::vector<std::string>& sources : sections) {
    for (size_t i = 0; i < sources.size(); ++i) {
      const std::string& name = sources[i];
      if ((i > 0 && own.count(name) != 0) || !fs::is_regular_file(dir / name)) continue;
      if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    }
  }
  return order;
}

// Each clip of each MP3 file in the book's SMIL files; an empty optional
// for a clip without times.
std::map<std::string, std::vector<std::optional<std::pair<double, double>>>> ClipsOf(const fs::path& dir) {
  std::map<std::string, std::vector<std::optional<std::pair<double, double>>>> clips;
  const std::regex audio("<audio[^>]*>");
  const std::regex src("\\ssrc=\"([^\"]*)\"");
  const std::regex begin("clip-begin=\"npt=([0-9.]+)s\"");
  const std::regex end("clip-end=\"npt=([0-9.]+)s\"");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".smil") continue;
    const std::string text = BookText(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), audio); it != std::sregex_iterator(); ++it) {
      const std::string tag = it->str();
      std::smatch s, b, e;
      if (!std::regex_search(tag, s, src)) continue;
      auto& list = clips[s[1].str()];
      if (std::regex_search(tag, b, begin) && std::regex_search(tag, e, end))
        list.emplace_back(std::make_pair(std::stod(b[1].str()), std::stod(e[1].str())));
      else
        list.emplace_back(std::nullopt);
    }
  }
  return clips;
}

struct TPlaylistLine {
  long Seconds = 0;
  std::string Heading;
  std::string File;
};

// The playlist's entries; every line must end in CR LF, no mark before
// "#EXTM3U".
std::vector<TPlaylistLine> ParsePlaylist(const std::string& bytes) {
  std::vector<TPlaylistLine> entries;
  EXPECT_EQ(bytes.substr(0, 9), "#EXTM3U\r\n");
  std::vector<std::string> lines;
  for (size_t from = 9; from < bytes.size();) {
    const size_t end = bytes.find("\r\n", from);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF at the end";
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(from, end - from));
    from = end + 2;
  }
  EXPECT_EQ(lines.size() % 2, 0u);
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::string& info = lines[i];
    EXPECT_EQ(info.substr(0, 8), "#EXTINF:") << info;
    const size_t comma = info.find(',');
    EXPECT_NE(comma, std::string::npos) << info;
    if (info.substr(0, 8) != "#EXTINF:" || comma == std::string::npos) continue;
    EXPECT_EQ(lines[i + 1].find_first_of("\r\n"), std::string::npos);
    entries.push_back({std::stol(info.substr(8, comma - 8)), info.substr(comma + 1), lines[i + 1]});
  }
  return entries;
}

bool FitsLatin1(const std::string& utf8) {
  for (const char16_t c : FromUtf8(utf8))
    if (c > 0xFF) return false;
  return true;
}

// The bytes behind an ID3v2 tag: the audio, and an ID3v1 tag if any.
std::string AudioOf(const std::string& bytes) { return bytes.substr(TagEnd(bytes)); }

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& head) {
  std::vector<std::string> found;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (text.compare(from, head.size(), head) == 0) found.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return found;
}

// A copy of `book` in `dir` whose empty placeholder recordings are real
// MP3 files (writable for the copy, then with their old permission bits).
void CopyWithRealAudio(const fs::path& book, const fs::path& dir, const std::string& tone) {
  fs::copy(book, dir, fs::copy_options::recursive);
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".mp3" || fs::file_size(entry.path()) != 0) continue;
    const fs::perms perms = fs::status(entry.path()).permissions();
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    test::WriteAll(entry.path(), tone);
    fs::permissions(entry.path(), perms);
  }
}

// Beside the playlist `m3u8` with `entries`, /A leaves an ".m3u" of the
// same base name: every byte printable ASCII or a line end, the same
// files and lengths; a heading that was ASCII stays as it was, any other
// keeps at least its ASCII letters and digits in order.
void ExpectAsciiPlaylist(const fs::path& m3u8, const std::vector<TPlaylistLine>& entries) {
  fs::path m3u = m3u8;
  m3u.replace_extension(".m3u");
  ASSERT_TRUE(fs::is_regular_file(m3u)) << m3u;
  const std::string bytes = test::ReadAll(m3u);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                          [](char c) { return c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7E); }))
      << bytes;
  const std::vector<TPlaylistLine> ascii = ParsePlaylist(bytes);
  ASSERT_EQ(ascii.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].File);
    EXPECT_EQ(ascii[i].File, entries[i].File);
    EXPECT_EQ(ascii[i].Seconds, entries[i].Seconds);
    const std::string& heading = entries[i].Heading;
    if (std::all_of(heading.begin(), heading.end(), [](char c) { return c > 0 && c < 0x7F; })) {
      EXPECT_EQ(ascii[i].Heading, heading);
      continue;
    }
    EXPECT_EQ(ascii[i].Heading.find("  "), std::string::npos) << ascii[i].Heading;
    size_t at = 0;
    for (const char c : heading) {
      if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) continue;
      at = ascii[i].Heading.find(c, at);
      ASSERT_NE(at, std::string::npos) << heading << " / " << ascii[i].Heading;
      ++at;
    }
  }
}

// Everything the run with /L /T /A must leave in `dir`, read back.
void ExpectPlayerReady(const fs::path& dir, const std::set<std::string>& audioBefore) {
  const std::string ncc = BookText(dir / "ncc.html");
  // /A: every MP3 name is ASCII from the safe set, at most 64 characters;
  // no recording was lost or merged into another, and every SMIL file
  // names one that is there.
  const std::regex safe("[A-Za-z0-9._()-]{1,60}\\.mp3");
  size_t mp3Count = 0;
  std::set<std::string> audioAfter;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".mp3") continue;
    ++mp3Count;
    audioAfter.insert(AudioOf(test::ReadAll(entry.path())));
  }
  std::vector<std::string> firsts;
  const std::vector<std::string> order = ReadingOrder(dir, &firsts);
  for (const std::string& name : firsts)
    EXPECT_TRUE(std::regex_match(name, safe)) << name;
  EXPECT_EQ(audioAfter, audioBefore) << "the audio behind the tags changed";
  EXPECT_GE(mp3Count, order.size());
  ExpectEverySourceExists(dir);

  // The playlist: one, named after the title in safe characters, listing
  // the recordings in reading order with their headings and lengths.
  std::vector<fs::path> playlists;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".m3u8") playlists.push_back(entry.path());
  ASSERT_EQ(playlists.size(), 1u);
  const std::string playlistName = playlists.front().filename().string();
  EXPECT_TRUE(std::regex_match(playlistName, std::regex("[A-Za-z0-9._()-]{1,59}\\.m3u8"))) << playlistName;
  const std::vector<TPlaylistLine> entries = ParsePlaylist(test::ReadAll(playlists.front()));
  EXPECT_FALSE(entries.empty());
  std::vector<std::string> listed;
  for (const TPlaylistLine& entry : entries) listed.push_back(entry.File);
  EXPECT_EQ(listed, order);
  ExpectAsciiPlaylist(playlists.front(), entries);
  const auto clips = ClipsOf(dir);
  const auto tags = ReadFolderWithMutagen(dir);
  for (const TPlaylistLine& entry : entries) {
    SCOPED_TRACE(entry.File);
    EXPECT_FALSE(entry.Heading.empty());
    const auto& list = clips.at(entry.File);
    const bool timed = std::all_of(list.begin(), list.end(), [](const auto& clip) { return clip.has_value(); });
    if (!timed) {
      // The length of the audio itself.
      const double audio = std::stod(tags.at(entry.File).at("length"));
      EXPECT_LE(std::abs(static_cast<double>(entry.Seconds) - audio), 1.0);
      continue;
    }
    // At least the longest clip, at most up to the latest clip end.
    double longest = 0.0;
    double latest = 0.0;
    for (const auto& clip : list) {
      longest = std::max(longest, clip->second - clip->first);
      latest = std::max(latest, clip->second);
    }
    EXPECT_GE(entry.Seconds, std::lround(longest) - 1);
    EXPECT_LE(entry.Seconds, std::lround(latest) + 1);
    EXPECT_GT(entry.Seconds, 0);
  }

  // The tags, as mutagen reads them: the heading, "n/N", the book's title
  // and creator, the genre; ID3v2.3, ISO-8859-1 where the text fits.
  const std::string album = MetaOf(ncc, "dc:title");
  const std::string artist = MetaOf(ncc, "dc:creator");
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].File);
    const auto& read = tags.at(entries[i].File);
    const auto text = [](const std::string& value) { return (FitsLatin1(value) ? "0|" : "1|") + value; };
    EXPECT_EQ(read.at("version"), "2.3");
    EXPECT_EQ(read.at("TIT2"), text(entries[i].Heading));
    EXPECT_EQ(read.at("TRCK"), "0|" + std::to_string(i + 1) + "/" + std::to_string(entries.size()));
    if (!album.empty()) {
      EXPECT_EQ(read.at("TALB"), text(album));
    }
    if (!artist.empty()) {
      EXPECT_EQ(read.at("TPE1"), text(artist));
    }
    EXPECT_EQ(read.at("TCON"), "0|Audiobook");
  }
}

TEST(PlayerFilesEndToEnd, SharedBooksAndTheDemoBookRunAndComeBack) {
  const std::string tone = EncodeTone({});
  const std::vector<fs::path> books = SampleBooks();
  for (const fs::path& book : books) {
    SCOPED_TRACE(book.string());
    test::TempDir dir;
    const fs::path copy = dir / "buch";
    CopyWithRealAudio(book, copy, tone);
    const auto before = Tree(copy);
    std::set<std::string> audio;
    for (const auto& [name, state] : before)
      if (fs::path(name).extension() == ".mp3") audio.insert(AudioOf(state.Bytes));

    const TProgramRun run = RunTrelmo({"ncc.html", "/L", "/T", "/A"}, copy);
    EXPECT_TRUE(run.Exited);
    EXPECT_NE(run.Out.find("\nWiedergabeliste und ID3-Tags Fehler: 0\n"), std::string::npos) << run.Out << run.Err;
    ExpectPlayerReady(copy, audio);

    const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, copy);
    EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
    EXPECT_EQ(Tree(copy), before);
  }
  EXPECT_GE(books.size(), 1u);
}

// The preview names the playlist, the tags of each file under the name /A
// gives it, and changes nothing; the run then writes just that.
TEST(PlayerFilesEndToEnd, ThePreviewShowsWhatTheRunWrites) {
  const std::string tone = EncodeTone({});
  for (const fs::path& book : SampleBooks()) {
    SCOPED_TRACE(book.string());
    test::TempDir dir;
    const fs::path copy = dir / "buch";
    CopyWithRealAudio(book, copy, tone);
    const auto before = Tree(copy, true);
    const TProgramRun preview = RunTrelmo({"/v", "/a", "/t", "/l", "ncc.html"}, copy);
    EXPECT_EQ(Tree(copy, true), before) << "the preview changed the book";

    const std::vector<std::string> playlistLines = LinesStartingWith(preview.Out, "Vorschau: Wiedergabeliste \"");
    const std::vector<std::string> tagLines = LinesStartingWith(preview.Out, "Vorschau: ID3-Tags f\xC3\xBCr \"");
    // The playlist and, for /A, its ASCII form.
    ASSERT_EQ(playlistLines.size(), 2u) << preview.Out;
    EXPECT_EQ(playlistLines[1], playlistLines[0].substr(0, playlistLines[0].size() - 2) + "\"") << preview.Out;
    EXPECT_FALSE(tagLines.empty());
    const TProgramRun run = RunTrelmo({"/a", "/t", "/l", "ncc.html"}, copy);
    // The preview's summary counts what the run then writes.
    const auto summary = [](const std::string& out) {
      return LinesStartingWith(out, "MP3-Dateien mit neuen ID3-Tags: ");
    };
    ASSERT_EQ(summary(preview.Out).size(), 1u) << preview.Out;
    EXPECT_EQ(summary(preview.Out), summary(run.Out));
    // On the finished book the preview announces no write at all.
    const TProgramRun again = RunTrelmo({"/v", "/a", "/t", "/l", "ncc.html"}, copy);
    EXPECT_TRUE(LinesStartingWith(again.Out, "Vorschau: Wiedergabeliste").empty()) << again.Out;
    EXPECT_TRUE(LinesStartingWith(again.Out, "Vorschau: ID3-Tags").empty()) << again.Out;
    EXPECT_EQ(summary(again.Out), std::vector<std::string>{"MP3-Dateien mit neuen ID3-Tags: 0"});
    const std::string playlist = playlistLines.front().substr(27, playlistLines.front().size() - 28);
    EXPECT_TRUE(fs::is_regular_file(copy / playlist)) << playlist;
    const auto tags = ReadFolderWithMutagen(copy);
    const std::regex line("Vorschau: ID3-Tags f\xC3\xBCr \"([^\"]*)\": Titel \"(.*)\", Nummer \"([0-9]+/[0-9]+)\".*");
    for (const std::string& shown : tagLines) {
      SCOPED_TRACE(shown);
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(shown, parts, line));
      const auto& read = tags.at(parts[1].str());
      EXPECT_EQ(read.at("TIT2").substr(2), parts[2].str());
      EXPECT_EQ(read.at("TRCK"), "0|" + parts[3].str());
    }
  }
}

// A generated book: a recording two sections share stands once; a file
// that is no MP3 is reported and left alone; an older playlist of the
// same name is replaced and comes back with the undo; a second run writes
// nothing at all.
TEST(PlayerFilesEndToEnd, SharedRecordingsOlderPlaylistsAndASecondRun) {
  test::TempDir dir;
  const std::string ncc =
      "<html><head><meta name=\"dc:title\" content=\"Gr\xC3\xBC\xC3\x9F" "e & Wege\"/>"
      "<meta name=\"dc:creator\" content=\"\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0\"/></head><body>\r\n" +
      Anchor("a.smil#x", "Vorwort") + Anchor("b.smil#x", "Kapitel 1: \xC3\x84pfel") + Anchor("c.smil#x", "Zwischenspiel") +
      Anchor("d.smil#x", "Kein Ton") + "</body></html>\r\n";
  test::WriteAll(dir / "ncc.html", ncc);
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3", "b.mp3"}));
  test::WriteAll(dir / "c.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "d.smil", Smil({"d.mp3"}));
  test::WriteAll(dir / "a.mp3", EncodeTone({}));
  test::WriteAll(dir / "b.mp3", EncodeTone({"--add-id3v2", "--tt", "Alt", "--tc", "Bleibt"}));
  test::WriteAll(dir / "d.mp3", "keine MP3-Datei");
  const std::string playlistName = "Gr\xC3\xBC\xC3\x9F" "e___Wege.m3u8";
  test::WriteAll(dir / playlistName, "#EXTM3U\r\nalt.mp3\r\n");
  const auto before = Tree(dir.path());

  const TProgramRun run = RunTrelmo({"ncc.html", "/L", "/T"}, dir.path());
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Out.find("Die MP3-Datei \"3_Kein_Ton.mp3\" konnte nicht mit ID3-Tags versehen werden, (Taste)..."),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Err.find("trelmo: 3_Kein_Ton.mp3: keine MPEG-Audiodaten gefunden"), std::string::npos) << run.Err;
  EXPECT_EQ(test::ReadAll(dir / "3_Kein_Ton.mp3"), "keine MP3-Datei");
  EXPECT_NE(run.Out.find("\nMP3-Dateien mit neuen ID3-Tags: 2\nWiedergabeliste und ID3-Tags Fehler: 1\n"),
            std::string::npos)
      << run.Out;
  // The title rules keep umlauts; a heading takes the clips of all its
  // file's places; the recording of the interlude stands once.
  EXPECT_EQ(test::ReadAll(dir / playlistName),
            "#EXTM3U\r\n#EXTINF:5,Vorwort\r\n1_Vorwort.mp3\r\n#EXTINF:5,Kapitel 1: \xC3\x84pfel\r\n"
            "2_Kapitel_1__\xC3\x84pfel.mp3\r\n#EXTINF:5,Kein Ton\r\n3_Kein_Ton.mp3\r\n");
  const auto tags = ReadFolderWithMutagen(dir.path());
  EXPECT_EQ(tags.at("1_Vorwort.mp3").at("TRCK"), "0|1/3");
  EXPECT_EQ(tags.at("2_Kapitel_1__\xC3\x84pfel.mp3").at("TIT2"), "0|Kapitel 1: \xC3\x84pfel");
  EXPECT_EQ(tags.at("2_Kapitel_1__\xC3\x84pfel.mp3").at("TPE1"), "1|\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0");
  // lame's comment frame stays.
  const auto& kept = tags.at("2_Kapitel_1__\xC3\x84pfel.mp3");
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                          [](const auto& frame) { return frame.first.rfind("COMM", 0) == 0 && frame.second == "0|Bleibt"; }),
            1);
  // lame's ID3v1 tag is updated in ASCII, its comment kept; a file without
  // one gets none.
  EXPECT_EQ(kept.at("v1"), "Kapitel 1: Aepfel");
  EXPECT_EQ(kept.at("v1TPE1"), "Anna");
  EXPECT_EQ(kept.at("v1TALB"), "Gruesse & Wege");
  EXPECT_EQ(kept.at("v1TRCK"), "2");
  EXPECT_EQ(kept.at("v1COMM"), "Bleibt");
  EXPECT_EQ(tags.at("1_Vorwort.mp3").count("v1"), 0u);

  const auto afterRun = Tree(dir.path(), true);
  const TProgramRun again = RunTrelmo({"ncc.html", "/L", "/T"}, dir.path());
  EXPECT_EQ(Tree(dir.path(), true), afterRun) << "a second run wrote something";
  EXPECT_NE(again.Out.find("Die Wiedergabeliste \"" + playlistName + "\" ist schon aktuell.\n"), std::string::npos)
      << again.Out;
  EXPECT_NE(again.Out.find("\nMP3-Dateien mit neuen ID3-Tags: 0\n"), std::string::npos) << again.Out;

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(Tree(dir.path()), before);
}

// The undo of tags and playlist looks at the files as it finds them: one
// changed since is refused by name and stays as it is, a playlist the user
// removed is gone already; the preview of the undo names what it would
// give back and changes nothing.
TEST(PlayerFilesEndToEnd, TheUndoOfTagsAndPlaylistChecksTheFiles) {
  const std::string tone = EncodeTone({});
  const std::string tagsRefused =
      "Die ID3-Tags der MP3-Datei \"1_Eins.mp3\" k\xC3\xB6nnen nicht zur\xC3\xBC" "ckgesetzt werden, (Taste)...";
  const std::string playlistRefused =
      "Die Wiedergabeliste \"Buch.m3u8\" kann nicht zur\xC3\xBC" "ckgesetzt werden, (Taste)...";
  const struct {
    const char* Name;
    void (*Change)(const fs::path&);
    std::vector<std::string> Args;
    int Status;
    std::string Out;  // a line the undo prints
    std::string Err;
    bool Reverted;  // the book is as before the run
  } cases[] = {
      {"a tagged file edited since", [](const fs::path& d) { test::WriteAll(d / "1_Eins.mp3", test::ReadAll(d / "1_Eins.mp3") + "x"); },
       {"ncc.html", "/R"}, 1, tagsRefused, "trelmo: 1_Eins.mp3: wurde seit dem Lauf ge\xC3\xA4ndert", false},
      {"the playlist edited since", [](const fs::path& d) { test::WriteAll(d / "Buch.m3u8", "#EXTM3U\r\n"); },
       {"ncc.html", "/R"}, 1, playlistRefused, "trelmo: Buch.m3u8: wurde seit dem Lauf ge\xC3\xA4ndert", false},
      {"the new playlist removed by the user", [](const fs::path& d) { fs::remove(d / "Buch.m3u8"); },
       {"ncc.html", "/R"}, 0, "\xC3\x84nderungen abgelehnt: 0", "", true},
      {"the preview", [](const fs::path&) {}, {"/V", "ncc.html", "/R"}, 0,
       "Vorschau: alte ID3-Tags f\xC3\xBCr \"1_Eins.mp3\"\nVorschau: \"Buch.m3u8\" wird gel\xC3\xB6scht", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    test::WriteAll(dir / "ncc.html", "<html><head><meta name=\"dc:title\" content=\"Buch\"/></head><body>\r\n" +
                                         Anchor("a.smil#x", "Eins") + "</body></html>\r\n");
    test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
    test::WriteAll(dir / "a.mp3", tone);
    const auto before = Tree(dir.path());
    ASSERT_EQ(RunTrelmo({"ncc.html", "/L", "/T"}, dir.path()).ExitCode, 0);
    c.Change(dir.path());
    const auto changed = Tree(dir.path(), true);
    const TProgramRun undo = RunTrelmo(c.Args, dir.path());
    EXPECT_EQ(undo.ExitCode, c.Status) << undo.Out << undo.Err;
    EXPECT_NE(undo.Out.find(c.Out), std::string::npos) << undo.Out;
    EXPECT_NE(undo.Err.find(c.Err), std::string::npos) << undo.Err;
    if (c.Reverted) {
      EXPECT_EQ(Tree(dir.path()), before);
    } else if (c.Args.front() == "/V") {
      EXPECT_EQ(Tree(dir.path(), true), changed);
    } else {
      // The refused file keeps the bytes it was found with (the recording
      // still goes back to its old name), the journal stays for a later
      // undo.
      const auto after = Tree(dir.path());
      for (const std::string name : {"1_Eins.mp3", "Buch.m3u8"}) {
        if (c.Out.find(name) == std::string::npos) continue;
        EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                                [&](const auto& file) { return file.second.Bytes == changed.at(name).Bytes; }));
      }
      EXPECT_TRUE(fs::exists(dir / "trelmo-journal.txt"));
    }
  }
}

// A name in the way gets collision marks; with /A the marks cut a long
// title so that the name stays within 64 characters. Once the file in the
// way is gone, a further run leaves the marked name as it is.
TEST(PlayerFilesEndToEnd, MarkedNamesStayOnAFurtherRun) {
  const std::string title = "Ein sehr langer Titel, der mit Nummer und Endung nicht in vierundsechzig Zeichen passt";
  const struct {
    const char* Switch;
    std::string InTheWay;
    std::string Marked;
  } cases[] = {
      {"/A", "1_Ein_sehr_langer_Titel_der_mit_Nummer_und_Endung_nicht_in.mp3",
       "1_Ein_sehr_langer_Titel_der_mit_Nummer_und_Endung_nicht_in_.mp3"},
      {"/L", "1_" + std::string("Ein_sehr_langer_Titel,_der_mit_Nummer_und_Endung_nicht_in_vierundsechzig_Zeichen_passt") +
                 ".mp3",
       "1_" + std::string("Ein_sehr_langer_Titel,_der_mit_Nummer_und_Endung_nicht_in_vierundsechzig_Zeichen_passt") +
           "_.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Switch);
    test::TempDir dir;
    test::WriteAll(dir / "ncc.html", Ncc(Anchor("a.smil#x", title)));
    test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
    test::WriteAll(dir / "a.mp3", Audio("a"));
    test::WriteAll(dir / c.InTheWay, "im Weg");
    EXPECT_EQ(RunTrelmo({"ncc.html", c.Switch}, dir.path()).ExitCode, 0);
    EXPECT_EQ(test::ReadAll(dir / c.Marked), Audio("a"));
    EXPECT_LE(c.Marked.size(), std::string(c.Switch) == "/A" ? 64u : 255u);
    fs::remove(dir / c.InTheWay);
    const auto before = Tree(dir.path(), true);
    EXPECT_EQ(RunTrelmo({"ncc.html", c.Switch}, dir.path()).ExitCode, 0);
    EXPECT_EQ(Tree(dir.path(), true), before);
  }
}

// A heading that spans two lines of the NCC file is one line with single
// blanks in the playlist and the tags (the preview shows the tags the run
// writes); the file name keeps the title rules.
TEST(PlayerFilesEndToEnd, AHeadingOverTwoLinesIsOneLine) {
  test::TempDir dir;
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("a.smil#x", "Kapitel 1:\r\n      Der   Aufbruch ")));
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "a.mp3", EncodeTone({}));
  const auto preview = RunTrelmo({"ncc.html", "/V", "/T"}, dir.path());
  EXPECT_NE(preview.Out.find("Titel \"Kapitel 1: Der Aufbruch\""), std::string::npos) << preview.Out;
  EXPECT_EQ(RunTrelmo({"ncc.html", "/L"}, dir.path()).ExitCode, 0);
  const auto lines = LinesStartingWith(test::ReadAll(dir / "playlist.m3u8"), "#EXTINF:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].find(',') + 1), "Kapitel 1: Der Aufbruch\r");
}

// A section whose SMIL file plays several recordings: /L and /T take each
// of them once, in the order they play, at that section; a recording that
// is another section's own stands at that section. A recording the SMIL
// files give no clip times for gets the length of its audio. Under /A
// every one of them is named in that order, so that name order is reading
// order on any player; a further run keeps every name.
TEST(PlayerFilesEndToEnd, EveryRecordingOfASectionIsListedInPlayingOrder) {
  for (const bool ascii : {false, true}) {
    SCOPED_TRACE(ascii ? "/A" : "without /A");
    test::TempDir dir;
    test::WriteAll(dir / "ncc.html",
                   Ncc(Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "Zwei") + Anchor("c.smil#x", "Drei")));
    std::string first = Smil({"a.mp3", "a2.mp3"});
    const std::string clip = " clip-begin=\"npt=0.000s\" clip-end=\"npt=5.000s\"";
    first.erase(first.find(clip, first.find("a2.mp3")), clip.size());
    test::WriteAll(dir / "a.smil", first);
    test::WriteAll(dir / "b.smil", Smil({"b.mp3"}));
    test::WriteAll(dir / "c.smil", Smil({"c.mp3", "b.mp3"}));
    for (const char* name : {"a.mp3", "a2.mp3", "b.mp3", "c.mp3"}) test::WriteAll(dir / name, EncodeTone({}));
    const auto before = Tree(dir.path());

    std::vector<std::string> args{"ncc.html", "/L", "/T"};
    if (ascii) args.push_back("/A");
    const auto run = RunTrelmo(args, dir.path());
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    ExpectEverySourceExists(dir.path());
    const auto entries = ParsePlaylist(test::ReadAll(dir / "playlist.m3u8"));
    std::vector<std::pair<std::string, std::string>> listed;
    for (const TPlaylistLine& entry : entries) listed.emplace_back(entry.Heading, entry.File);
    const std::vector<std::pair<std::string, std::string>> expected =
        ascii ? std::vector<std::pair<std::string, std::string>>{{"Eins", "1_Eins.mp3"},
                                                                 {"Eins", "2_Eins_2.mp3"},
                                                                 {"Zwei", "3_Zwei.mp3"},
                                                                 {"Drei", "4_Drei.mp3"}}
              : std::vector<std::pair<std::string, std::string>>{
                    {"Eins", "1_Eins.mp3"}, {"Eins", "a2.mp3"}, {"Zwei", "2_Zwei.mp3"}, {"Drei", "3_Drei.mp3"}};
    EXPECT_EQ(listed, expected);
    const auto tags = ReadFolderWithMutagen(dir.path());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Seconds, 5);
    const double audio = std::stod(tags.at(entries[1].File).at("length"));
    EXPECT_LE(std::abs(static_cast<double>(entries[1].Seconds) - audio), 1.0) << entries[1].Seconds;
    EXPECT_GE(entries[1].Seconds, 0);
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(tags.at(entries[i].File).at("TRCK"), "0|" + std::to_string(i + 1) + "/4") << entries[i].File;
    EXPECT_EQ(tags.at(entries[1].File).at("TIT2"), "0|Eins");

    const auto finished = Tree(dir.path());
    const auto again = RunTrelmo(args, dir.path());
    EXPECT_EQ(again.ExitCode, 0) << again.Out << again.Err;
    EXPECT_EQ(Tree(dir.path()), finished);

    const auto undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
    EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// Under /A a further recording of a section is named only where its SMIL
// file then names it by the new name alone: an audio element whose source
// is written without double quotes (the quoted name only in a comment, or
// nowhere) would go on naming a file that is gone. It keeps its name, and
// its section's own recording is named all the same.
TEST(PlayerFilesEndToEnd, AFurtherRecordingPlayedWithoutQuotesKeepsItsName) {
  for (const std::string comment : {"<!-- \"a2.mp3\" -->", ""}) {
    SCOPED_TRACE(comment);
    test::TempDir dir;
    test::WriteAll(dir / "ncc.html", Ncc(Anchor("a.smil#x", "Eins")));
    std::string smil = Smil({"a.mp3", "a2.mp3"});
    smil.replace(smil.find("\"a2.mp3\""), 8, "a2.mp3");
    smil.insert(smil.find("</body>"), comment);
    test::WriteAll(dir / "a.smil", smil);
    for (const char* name : {"a.mp3", "a2.mp3"}) test::WriteAll(dir / name, EncodeTone({}));

    const auto run = RunTrelmo({"ncc.html", "/A"}, dir.path());
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    EXPECT_NE(run.Err.find("nennt die MP3-Datei nicht in doppelten Anf\xC3\xBChrungszeichen"), std::string::npos)
        << run.Err;
    EXPECT_TRUE(fs::exists(dir / "1_Eins.mp3"));
    EXPECT_TRUE(fs::exists(dir / "a2.mp3"));
    ExpectEverySourceExists(dir.path());
  }
}

// A section whose name cannot be made (no title; a SMIL file that names its
// recording only without quotes) keeps its recording under the present
// name, and the playlist and the tags still take it, in its place.
TEST(PlayerFilesEndToEnd, TheRecordingOfAFailedSectionIsListedUnderItsName) {
  test::TempDir dir;
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "<b></b>") +
                                       Anchor("c.smil#x", "Drei") + Anchor("d.smil#x", "Vier")));
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3"}));
  std::string unquoted = Smil({"c.mp3"});
  unquoted.replace(unquoted.find("\"c.mp3\""), 7, "c.mp3");
  test::WriteAll(dir / "c.smil", unquoted);
  test::WriteAll(dir / "d.smil", Smil({"d.mp3"}));
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) test::WriteAll(dir / name, EncodeTone({}));

  const auto run = RunTrelmo({"ncc.html", "/L", "/T"}, dir.path());
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_NE(run.Out.find("SMIL-Dateien Fehler: 2"), std::string::npos) << run.Out;
  const auto entries = ParsePlaylist(test::ReadAll(dir / "playlist.m3u8"));
  std::vector<std::pair<std::string, std::string>> listed;
  for (const TPlaylistLine& entry : entries) listed.emplace_back(entry.Heading, entry.File);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Eins", "1_Eins.mp3"}, {"b", "b.mp3"}, {"Drei", "c.mp3"}, {"Vier", "2_Vier.mp3"}};
  EXPECT_EQ(listed, expected);
  const auto tags = ReadFolderWithMutagen(dir.path());
  EXPECT_EQ(tags.at("b.mp3").at("TRCK"), "0|2/4");
  EXPECT_EQ(tags.at("c.mp3").at("TIT2"), "0|Drei");
  EXPECT_EQ(tags.at("c.mp3").at("TRCK"), "0|3/4");
  EXPECT_EQ(tags.at("2_Vier.mp3").at("TRCK"), "0|4/4");
}

// With /A the book's language picks the script rules, for the recordings'
// names and the playlist's alike; a Japanese book that names no language
// is told by the kana of its titles.
TEST(PlayerFilesEndToEnd, NamesFollowTheBooksLanguage) {
  const struct {
    const char* Meta;
    const char* BookTitle;
    std::vector<std::string> Titles;
    std::vector<std::string> Names;
    const char* Playlist;
    const char* AsciiHeading;  // the first section's in the ".m3u"
  } cases[] = {
      {"<meta name=\"dc:language\" content=\"ja\" />", "ごん狐",
       {"第一章 ごん", "第二章 東京"},
       {"1_1_gon.mp3", "2_2.mp3"},
       "gon.m3u8", "#EXTINF:5,1 gon\r\n"},
      {"", "てぶくろを買いに",
       {"一 きつね", "二"},
       {"1_1_kitsune.mp3", "2_2.mp3"},
       "tebukurowo_ini.m3u8", "#EXTINF:5,1 kitsune\r\n"},  // the okurigana of 買い stay
      {"<meta name=\"dc:language\" content=\"ru-RU\" />", "Начало",
       {"Глава первая", "Объявление"},
       {"1_Glava_pervaya.mp3", "2_Obyavleniye.mp3"},
       "Nachalo.m3u8", "#EXTINF:5,Glava pervaya\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.BookTitle);
    test::TempDir dir;
    std::string body;
    for (size_t i = 0; i < c.Titles.size(); ++i) {
      const std::string stem = std::string(1, static_cast<char>('a' + i));
      body += Anchor(stem + ".smil#x", c.Titles[i]);
      test::WriteAll(dir / (stem + ".smil"), Smil({stem + ".mp3"}));
      test::WriteAll(dir / (stem + ".mp3"), Audio(stem));
    }
    test::WriteAll(dir / "ncc.html", "<html><head><meta name=\"dc:title\" content=\"" + std::string(c.BookTitle) +
                                         "\" />" + c.Meta + "</head><body>\r\n" + body + "</body></html>\r\n");
    const auto result = RunTrelmo({"ncc.html", "/A", "/L"}, dir.path());
    EXPECT_EQ(result.ExitCode, 0) << result.Out;
    for (size_t i = 0; i < c.Names.size(); ++i)
      EXPECT_EQ(test::ReadAll(dir / c.Names[i]), Audio(std::string(1, static_cast<char>('a' + i)))) << c.Names[i];
    const std::string playlist = test::ReadAll(dir / c.Playlist);
    for (const std::string& name : c.Names) EXPECT_NE(playlist.find(name), std::string::npos) << playlist;
    const std::string ascii = test::ReadAll(dir / fs::path(c.Playlist).replace_extension(".m3u"));
    EXPECT_NE(ascii.find(c.AsciiHeading), std::string::npos) << ascii;
  }
}

// With /A, /L writes an ASCII ".m3u" of the playlist's entries beside
// it: the headings transliterated, what has no ASCII form left out. The
// preview names both, a second run finds both up to date, and the undo
// gives back the user's own ".m3u" of that name.
TEST(PlayerFilesEndToEnd, TheAsciiPlaylistStandsBesideThePlaylist) {
  test::TempDir dir;
  test::WriteAll(dir / "ncc.html",
                 "<html><head><meta name=\"dc:title\" content=\"Gr\xC3\xBC\xC3\x9F" "e &amp; Wege\"/></head><body>\r\n" +
                     Anchor("a.smil#x", "Vorwort") + Anchor("b.smil#x", "Kapitel 1: \xC3\x84pfel \xE2\x82\xAC 2") +
                     Anchor("c.smil#x", "\xD0\x9C\xD0\xB8\xD1\x80") + "</body></html>\r\n");
  for (const std::string stem : {"a", "b", "c"}) {
    test::WriteAll(dir / (stem + ".smil"), Smil({stem + ".mp3"}));
    test::WriteAll(dir / (stem + ".mp3"), Audio(stem));
  }
  test::WriteAll(dir / "Gruesse_Wege.m3u", "#EXTM3U\r\nalt.mp3\r\n");
  const auto before = Tree(dir.path());

  const TProgramRun preview = RunTrelmo({"ncc.html", "/L", "/A", "/V"}, dir.path());
  EXPECT_EQ(LinesStartingWith(preview.Out, "Vorschau: Wiedergabeliste"),
            (std::vector<std::string>{"Vorschau: Wiedergabeliste \"Gruesse_Wege.m3u8\"",
                                      "Vorschau: Wiedergabeliste \"Gruesse_Wege.m3u\""}))
      << preview.Out;
  EXPECT_EQ(Tree(dir.path()), before);

  const TProgramRun run = RunTrelmo({"ncc.html", "/L", "/A"}, dir.path());
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("Die Wiedergabeliste \"Gruesse_Wege.m3u\" wurde geschrieben.\n"), std::string::npos)
      << run.Out;
  EXPECT_EQ(test::ReadAll(dir / "Gruesse_Wege.m3u"),
            "#EXTM3U\r\n#EXTINF:5,Vorwort\r\n1_Vorwort.mp3\r\n#EXTINF:5,Kapitel 1: Aepfel 2\r\n"
            "2_Kapitel_1_Aepfel_2.mp3\r\n#EXTINF:5,Mir\r\n3_Mir.mp3\r\n");
  // The ".m3u8" keeps the headings as the book writes them.
  EXPECT_NE(test::ReadAll(dir / "Gruesse_Wege.m3u8").find("#EXTINF:5,\xD0\x9C\xD0\xB8\xD1\x80\r\n3_Mir.mp3"),
            std::string::npos);

  const auto afterRun = Tree(dir.path(), true);
  const TProgramRun again = RunTrelmo({"ncc.html", "/L", "/A"}, dir.path());
  EXPECT_EQ(Tree(dir.path(), true), afterRun) << "a second run wrote something";
  EXPECT_NE(again.Out.find("Die Wiedergabeliste \"Gruesse_Wege.m3u\" ist schon aktuell.\n"), std::string::npos)
      << again.Out;

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(Tree(dir.path()), before);
}

// The names of the playlists in `dir`.
std::set<std::string> PlaylistsIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".m3u8" || entry.path().extension() == ".m3u")
      names.insert(entry.path().filename().string());
  return names;
}

// A book of two sections titled `title`, its recordings not renamed yet.
void WriteTwoSections(const fs::path& dir, const std::string& title) {
  test::WriteAll(dir / "ncc.html", "<html><head><meta name=\"dc:title\" content=\"" + title + "\"/></head><body>\r\n" +
                                       Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "Zwei") + "</body></html>\r\n");
  for (const std::string stem : {"a", "b"}) {
    test::WriteAll(dir / (stem + ".smil"), Smil({stem + ".mp3"}));
    test::WriteAll(dir / (stem + ".mp3"), Audio(stem));
  }
}

void SetTitle(const fs::path& dir, const std::string& from, const std::string& to) {
  std::string ncc = test::ReadAll(dir / "ncc.html");
  ncc.replace(ncc.find("content=\"" + from + "\""), from.size() + 10, "content=\"" + to + "\"");
  test::WriteAll(dir / "ncc.html", ncc);
}

// The playlists an earlier run wrote under another name go: after the
// title changed, after /A was switched on (the ".m3u" comes), and off
// again (the ".m3u" goes too). One file of the book's playlists at a time
// is left, and the undo of all runs gives back the book as it was, the
// user's own older playlist of the first name included.
TEST(PlayerFilesEndToEnd, APlaylistOfAnEarlierRunUnderAnotherNameIsRemoved) {
  test::TempDir dir;
  WriteTwoSections(dir.path(), "Buch");
  test::WriteAll(dir / "Buch.m3u8", "#EXTM3U\r\neigene.mp3\r\n");
  const auto before = Tree(dir.path());
  const auto removed = [](const std::string& name) {
    return "Die alte Wiedergabeliste \"" + name + "\" wurde gel\xC3\xB6scht.\n";
  };
  const struct {
    const char* Title;
    std::vector<std::string> Args;
    std::set<std::string> Playlists;
    std::vector<std::string> Removed;
  } steps[] = {
      {"Buch", {"ncc.html", "/L"}, {"Buch.m3u8"}, {}},
      {"Gr\xC3\xBCn", {"ncc.html", "/L"}, {"Gr\xC3\xBCn.m3u8"}, {"Buch.m3u8"}},
      {"Gr\xC3\xBCn", {"ncc.html", "/L", "/A"}, {"Gruen.m3u8", "Gruen.m3u"}, {"Gr\xC3\xBCn.m3u8"}},
      {"Gr\xC3\xBCn", {"ncc.html", "/L"}, {"Gr\xC3\xBCn.m3u8"}, {"Gruen.m3u8", "Gruen.m3u"}},
  };
  std::string title = "Buch";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Playlists.begin()->c_str());
    SetTitle(dir.path(), title, step.Title);
    title = step.Title;
    const TProgramRun run = RunTrelmo(step.Args, dir.path());
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_EQ(PlaylistsIn(dir.path()), step.Playlists);
    for (const std::string& name : step.Removed) EXPECT_NE(run.Out.find(removed(name)), std::string::npos) << run.Out;
    EXPECT_EQ(LinesStartingWith(run.Out, "Die alte Wiedergabeliste").size(), step.Removed.size()) << run.Out;
  }
  SetTitle(dir.path(), title, "Buch");
  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(Tree(dir.path()), before);
}

// Only what the earlier run left is removed: a playlist the user edited
// since stays, and so does any file a damaged journal change names. The
// preview announces the removal and changes nothing; the undo does not
// put a removed playlist over a file put under its name since.
TEST(PlayerFilesEndToEnd, OnlyAnUnchangedEarlierPlaylistIsRemoved) {
  const std::string refused = "Die Wiedergabeliste \"Buch.m3u8\" kann nicht zur\xC3\xBC" "ckgesetzt werden, (Taste)...";
  const struct {
    const char* Name;
    void (*Change)(const fs::path&);
    bool Preview;
    bool Removed;
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, false, true},
      {"the preview", [](const fs::path&) {}, true, false},
      {"edited by the user", [](const fs::path& d) { test::WriteAll(d / "Buch.m3u8", test::ReadAll(d / "Buch.m3u8") + "x.mp3\r\n"); },
       false, false},
      {"the journal's change edited by hand",
       [](const fs::path& d) {
         // Its checksum no longer matches.
         std::string journal = test::ReadAll(d / "trelmo-journal.txt");
         const size_t end = journal.find("ende ", journal.find("wiedergabeliste \"Buch.m3u8\"")) + 5;
         journal[end] = journal[end] == '0' ? '1' : '0';
         test::WriteAll(d / "trelmo-journal.txt", journal);
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteTwoSections(dir.path(), "Buch");
    ASSERT_EQ(RunTrelmo({"ncc.html", "/L"}, dir.path()).ExitCode, 0);
    c.Change(dir.path());
    SetTitle(dir.path(), "Buch", "Neu");
    const auto changed = Tree(dir.path(), true);
    std::vector<std::string> args = {"ncc.html", "/L"};
    if (c.Preview) args.push_back("/V");
    const TProgramRun run = RunTrelmo(args, dir.path());
    EXPECT_EQ(LinesStartingWith(run.Out, "Vorschau: alte Wiedergabeliste \"Buch.m3u8\" wird gel\xC3\xB6scht").size(),
              c.Preview ? 1u : 0u)
        << run.Out;
    if (c.Preview) {
      EXPECT_EQ(Tree(dir.path(), true), changed);
      continue;
    }
    EXPECT_EQ(fs::exists(dir / "Buch.m3u8"), !c.Removed);
    if (!c.Removed) {
      EXPECT_EQ(test::ReadAll(dir / "Buch.m3u8"), changed.at("Buch.m3u8").Bytes);
    }
    EXPECT_TRUE(fs::exists(dir / "Neu.m3u8"));
    if (!c.Removed) continue;
    // A file under the old name since: the undo leaves it and says so.
    test::WriteAll(dir / "Buch.m3u8", "#EXTM3U\r\n");
    const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
    EXPECT_EQ(undo.ExitCode, 1) << undo.Out << undo.Err;
    EXPECT_NE(undo.Out.find(refused), std::string::npos) << undo.Out;
    EXPECT_NE(undo.Err.find("trelmo: Buch.m3u8: wurde seit dem Lauf ge\xC3\xA4ndert"), std::string::npos) << undo.Err;
    EXPECT_EQ(test::ReadAll(dir / "Buch.m3u8"), "#EXTM3U\r\n");
  }
}

// A journal written before the old ID3v1 tag was kept: its "getaggt"
// change has no "id3v1" line, and the run then left the ID3v1 tag as it
// was. The undo takes what stands behind the ID3v2 tag as the old file's,
// and gives back the recording byte for byte.
TEST(PlayerFilesEndToEnd, AJournalWithoutTheOldId3v1TagIsUndoneAsBefore) {
  test::TempDir dir;
  test::WriteAll(dir / "ncc.html", "<html><head><meta name=\"dc:title\" content=\"Buch\"/></head><body>\r\n" +
                                       Anchor("a.smil#x", "Eins") + "</body></html>\r\n");
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  const std::string old = EncodeTone({"--add-id3v2", "--tt", "Alt", "--tc", "Bleibt"});
  ASSERT_EQ(old.compare(old.size() - 128, 3, "TAG"), 0);
  test::WriteAll(dir / "a.mp3", old);
  const auto before = Tree(dir.path());
  ASSERT_EQ(RunTrelmo({"ncc.html", "/T"}, dir.path()).ExitCode, 0);
  const std::string journalText = test::ReadAll(dir / "trelmo-journal.txt");
  ASSERT_NE(journalText.find("\nid3v1 "), std::string::npos) << journalText;

  // The file as the run before would have left it: the new ID3v2 tag, the
  // audio and the old ID3v1 tag; the journal as it would have written it.
  const std::string tagged = test::ReadAll(dir / "1_Eins.mp3");
  const std::string legacy = tagged.substr(0, tagged.size() - 128) + old.substr(old.size() - 128);
  test::WriteAll(dir / "1_Eins.mp3", legacy);
  TJournal journal = ParseJournal(journalText);
  ASSERT_EQ(journal.Damages.size(), 0u);
  for (TJournalChange& change : journal.Changes) {
    ASSERT_EQ(change.Damage, u"");
    if (change.Kind != TJournalKind::Tags) continue;
    EXPECT_EQ(change.File.OldId3v1, old.substr(old.size() - 128));
    change.File.OldId3v1.clear();
    change.File.NewLength = legacy.size();
    change.File.NewHash = JournalHash(legacy);
  }
  const std::string legacyJournal = JournalHeader() + FormatJournalRun(journal.Changes, journal.ReadOnly);
  ASSERT_EQ(legacyJournal.find("\nid3v1 "), std::string::npos);
  test::WriteAll(dir / "trelmo-journal.txt", legacyJournal);

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(Tree(dir.path()), before);
}

}  // namespace
}  // namespace trelmo
