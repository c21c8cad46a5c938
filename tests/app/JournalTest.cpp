// The journal's text: base64, names of any spelling, and a change whose
// lines were cut or edited is marked as damaged instead of read.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/BookStart.h"
#include "app/Journal.h"
#include "app/Trelmo.h"
#include "common/BookCheck.h"
#include "common/FaultFileSystem.h"
#include "common/MemoryFileSystem.h"

namespace trelmo {
namespace {

// Only the names the safe replace gives its temporary files are taken
// for leftovers of a stopped run; a file of the user that looks alike is not.
TEST(Journal, TemporaryFileNames) {
  const struct {
    const char16_t* Name;
    bool Temporary;
  } cases[] = {
      {u".s1.smil.trelmo-tmp.Ab3dE9", true},       // POSIX: six letters or digits
      {u".ncc.html.trelmo-tmp.123456", true},      // Windows: a number
      {u".a.trelmo-tmp.7", true},
      {u"s1.smil.trelmo-tmp.Ab3dE9", false},       // no leading dot
      {u".trelmo-tmp.Ab3dE9", false},              // no name before the mark
      {u".s1.smil.trelmo-tmp.", false},            // no suffix
      {u".s1.smil.trelmo-tmp.Ab3dE9x", false},     // too long a suffix
      {u".s1.smil.trelmo-tmp.Ab-dE9", false},      // not a letter or digit
      {u"notiz.trelmo-tmp.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTemporaryFileName(c.Name), c.Temporary) << ToUtf8(c.Name);

  test::TMemoryFileSystem book;
  book.AddFile(".s1.smil.trelmo-tmp.Ab3dE9", "halb");
  book.AddFile(".s2.smil.trelmo-tmp.000001", "halb");
  book.AddFile("notiz.trelmo-tmp.txt", "Notiz");
  EXPECT_EQ(RemoveTemporaryFiles(book, u"", true).Removed, 2);
  EXPECT_EQ(book.Files().size(), 3u);
  EXPECT_EQ(RemoveTemporaryFiles(book, u"", false).Removed, 2);
  EXPECT_EQ(book.Files().size(), 1u);
  EXPECT_EQ(book.Files().count(u"notiz.trelmo-tmp.txt"), 1u);
}

// A leftover the system will not remove is not counted as removed: it is
// told as a problem of its own, with a beep, a key wait and its cause.
TEST(Journal, ATemporaryFileThatStaysIsToldNotCounted) {
  test::TMemoryFileSystem memory;
  memory.AddFile(".s1.smil.trelmo-tmp.Ab3dE9", "halb");
  memory.AddFile(".s2.smil.trelmo-tmp.000001", "halb");
  const int denied = SystemErrorCode(TErrorKind::AccessDenied);
  test::TFaultFileSystem book(memory, {{TFileOperation::Delete, u".s2.smil.trelmo-tmp.000001", 1, denied}});
  const TTemporaryFiles result = RemoveTemporaryFiles(book, u"", false);
  EXPECT_EQ(result.Removed, 1);
  ASSERT_EQ(result.Left.size(), 1u);
  EXPECT_EQ(result.Left[0].Path, u".s2.smil.trelmo-tmp.000001");
  EXPECT_EQ(memory.Files().count(u".s2.smil.trelmo-tmp.000001"), 1u);

  test::TRecordingConsole console;
  ReportTemporaryFiles(console, result, false);
  EXPECT_EQ(console.Out(), "Tempor\xC3\xA4re Dateien eines abgebrochenen Laufs entfernt: 1" + ToUtf8(ConsoleLineBreak()) +
                               "Die tempor\xC3\xA4re Datei \".s2.smil.trelmo-tmp.000001\" eines abgebrochenen Laufs "
                               "konnte nicht entfernt werden, (Taste)..." + ToUtf8(ConsoleLineBreak()));
  EXPECT_EQ(console.Beeps(), 1);
  EXPECT_EQ(console.KeyWaits(), 1);
  EXPECT_EQ(console.Err(), ToUtf8(CauseLine(u".s2.smil.trelmo-tmp.000001", FileErrorCause(result.Left[0]))) +
                               ToUtf8(ConsoleLineBreak()));
}

TEST(Journal, Base64RoundTrip) {
  for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                  std::string("\0\xff\x10 \r\n", 6), std::string(1000, '\x80')}) {
    SCOPED_TRACE(bytes.size());
    std::string back;
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes), back));
    EXPECT_EQ(back, bytes);
  }
  EXPECT_EQ(Base64Encode("Man"), "TWFu");
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  std::string out;
  EXPECT_FALSE(Base64Decode("TW!u", out));
  EXPECT_FALSE(Base64Decode("TWF", out));
  EXPECT_FALSE(Base64Decode("TW=u", out));
}

TJournalChange Change(const String& oldName, const String& newName, const std::string& oldBytes) {
  TJournalChange change;
  change.OldMp3 = oldName;
  change.NewMp3 = newName;
  change.Renamed = true;
  change.Smil.push_back({u"sub/a \"b\".smil", oldBytes, 7, JournalHash("neu-neu")});
  return change;
}

TEST(Journal, WhatIsWrittenIsReadBack) {
  std::vector<TJournalChange> changes = {Change(u"a\"b\\c\nd.mp3", u"1_\u00dcber.mp3", std::string(200, 'x')),
                                         Change(u"b.mp3", u"2_Zwei.mp3", std::string())};
  changes[0].Applied = true;
  const std::string text = JournalHeader() + FormatJournalRun(changes, {u"ncc.html"}) + FormatJournalRun({changes[1]});
  const TJournal journal = ParseJournal(text);
  ASSERT_TRUE(journal.HeaderFound);
  EXPECT_TRUE(journal.Damages.empty());
  ASSERT_EQ(journal.Changes.size(), 3u);
  EXPECT_EQ(journal.ReadOnly, std::vector<String>{u"ncc.html"});
  for (size_t i = 0; i < 3; ++i) {
    const TJournalChange& want = changes[i == 0 ? 0 : 1];
    const TJournalChange& got = journal.Changes[i];
    EXPECT_EQ(got.Damage, u"");
    EXPECT_EQ(got.OldMp3, want.OldMp3);
    EXPECT_EQ(got.NewMp3, want.NewMp3);
    ASSERT_EQ(got.Smil.size(), 1u);
    EXPECT_EQ(got.Smil[0].Name, want.Smil[0].Name);
    EXPECT_EQ(got.Smil[0].OldBytes, want.Smil[0].OldBytes);
    EXPECT_EQ(got.Smil[0].NewHash, want.Smil[0].NewHash);
  }
  EXPECT_TRUE(journal.Changes[0].Applied);
  EXPECT_FALSE(journal.Changes[1].Applied);
}

// A stopped run leaves the changes of the part it was applying unmarked at
// the end of its "Lauf". Only those are found, and the journal without
// them is the journal the run would have left had it stopped just before.
TEST(Journal, ThePartAStoppedRunLeftIsFoundAndCut) {
  TJournalChange done = Change(u"a.mp3", u"1_Eins.mp3", "a alt");
  done.Applied = true;
  const TJournalChange open = Change(u"b.mp3", u"2_Zwei.mp3", "b alt");
  const TJournalChange open2 = Change(u"c.mp3", u"3_Drei.mp3", "c alt");
  const std::string older = JournalHeader() + FormatJournalRun({done});
  const struct {
    const char* What;
    std::string Text;
    size_t First;     // the first pending change
    std::string Cut;  // the journal without the pending changes
  } cases[] = {
      {"nothing pending", older, 1, older},
      {"after applied changes of the same run", JournalHeader() + FormatJournalRun({done, open, open2}), 1,
       older},
      {"a run of its own", older + FormatJournalRun({open, open2}), 1, older},
      {"a run that made files writable keeps them named",
       older + FormatJournalRun({open}, {u"b.smil"}), 1,
       older + "Lauf\nschreibgeschützt \"b.smil\"\nLauf-Ende 0\n"},
      // Unmarked changes of an older run are no stopped part: a later run
      // followed, and the undo alone judges them.
      {"an older run", FormatJournalRun({open}).insert(0, JournalHeader()) + FormatJournalRun({done}), 2, ""},
      {"a damaged journal", older + FormatJournalRun({open}) + "unbekannt\n", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TJournal journal = ParseJournal(c.Text);
    const size_t first = FirstPendingChange(journal);
    EXPECT_EQ(first, c.First);
    if (first == journal.Changes.size()) continue;
    const std::string cut = WithoutPendingChanges(c.Text, journal, first);
    EXPECT_EQ(cut, c.Cut);
    const TJournal left = ParseJournal(cut);
    EXPECT_TRUE(left.Damages.empty());
    EXPECT_EQ(left.Changes.size(), first);
  }
}

// "später" names a SMIL file whose old bytes a later change holds; it is
// part of version 2 only. A version 1 journal is read as before.
TEST(Journal, LaterEntriesBelongToVersion2) {
  std::vector<TJournalChange> changes = {Change(u"a.mp3", u"1_Eins.mp3", "alt"),
                                         Change(u"b.mp3", u"2_Zwei.mp3", "notes vorher")};
  changes[0].Smil.push_back({u"notes.smil", {}, 0, 0, true});
  changes[1].Smil[0].Name = u"notes.smil";
  const std::string run = FormatJournalRun(changes);
  EXPECT_NE(run.find("\nsmil \"notes.smil\" sp\xC3\xA4ter\nende "), std::string::npos) << run;
  const std::string text = JournalHeader() + run;
  ASSERT_EQ(text.rfind("Trelmo-Journal 2\n", 0), 0u);
  const TJournal journal = ParseJournal(text);
  EXPECT_EQ(journal.Version, 2);
  ASSERT_EQ(journal.Changes.size(), 2u);
  EXPECT_EQ(journal.Changes[0].Damage, u"");
  ASSERT_EQ(journal.Changes[0].Smil.size(), 2u);
  EXPECT_FALSE(journal.Changes[0].Smil[0].Later);
  EXPECT_TRUE(journal.Changes[0].Smil[1].Later);
  EXPECT_EQ(journal.Changes[0].Smil[1].Name, u"notes.smil");
  EXPECT_EQ(journal.Changes[1].Smil[0].OldBytes, "notes vorher");

  std::string version1 = text;
  version1.replace(0, 16, "Trelmo-Journal 1");
  const TJournal old = ParseJournal(version1);
  EXPECT_TRUE(old.HeaderFound);
  EXPECT_EQ(old.Version, 1);
  ASSERT_EQ(old.Changes.size(), 2u);
  EXPECT_NE(old.Changes[0].Damage, u"");
  EXPECT_EQ(old.Changes[1].Damage, u"");
  EXPECT_FALSE(ParseJournal("Trelmo-Journal 3\n").HeaderFound);
}

TEST(Journal, DamageIsNoticed) {
  const std::string whole = JournalHeader() + FormatJournalRun({Change(u"a.mp3", u"1_A.mp3", std::string(300, 'y')),
                                                                Change(u"b.mp3", u"2_B.mp3", "z")});
  struct TCase {
    const char* Name;
    std::string Text;
    size_t Damaged;  // changes marked damaged
    bool RunDamage;  // a damage outside the changes
  };
  std::string edited = whole;
  edited[edited.find("\"a.mp3\"") + 1] = 'c';
  std::string base64 = whole;
  base64[base64.find("\n  ") + 5] ^= 1;
  const std::vector<TCase> cases = {
      {"cut in the first change", whole.substr(0, whole.find("\n  ") + 20), 1, true},
      {"cut after the first change", whole.substr(0, whole.find("umbenannt \"b")), 0, true},
      {"a name edited", edited, 1, false},
      {"a base64 character changed", base64, 1, false},
      {"an unknown line", whole + "Unsinn\n", 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJournal journal = ParseJournal(c.Text);
    ASSERT_TRUE(journal.HeaderFound);
    size_t damaged = 0;
    for (const TJournalChange& change : journal.Changes) damaged += change.Damage.empty() ? 0 : 1;
    EXPECT_EQ(damaged, c.Damaged);
    EXPECT_EQ(!journal.Damages.empty(), c.RunDamage);
  }
  EXPECT_FALSE(ParseJournal("Lauf\n" + whole).HeaderFound);
}

TJournalChange FileChange(TJournalKind kind, const String& name, bool oldExisted, const std::string& oldBytes,
                          bool newExists = true) {
  TJournalChange change;
  change.Kind = kind;
  change.File = {name, oldExisted, oldExisted ? oldBytes.size() + 500 : 0,
                 oldExisted ? JournalHash(oldBytes + "audio") : 0, oldBytes,
                 4321, JournalHash("neu"), newExists, std::string()};
  return change;
}

// Tags and playlists beside renames in one run: each comes back with its
// kind, name, lengths, hashes and old bytes; a playlist that was not there
// has no old bytes at all.
TEST(Journal, ReplacedFilesAreReadBack) {
  std::vector<TJournalChange> changes = {
      Change(u"a.mp3", u"1_A.mp3", "alt"),
      FileChange(TJournalKind::Tags, u"1_A \"x\".mp3", true, std::string("ID3\3\0\0\0\0\0\x05tag\0\xff", 15)),
      FileChange(TJournalKind::Tags, u"2_B.mp3", true, ""),
      FileChange(TJournalKind::Playlist, u"Buch.m3u8", false, ""),
      FileChange(TJournalKind::Playlist, u"\u00c4lter.m3u8", true, std::string(100, '#')),
      FileChange(TJournalKind::Playlist, u"Altes Buch.m3u", true, "#EXTM3U\r\n", false),
      FileChange(TJournalKind::Cover, u"folder.jpg", false, ""),
      FileChange(TJournalKind::Cover, u"folder.png", true, std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16)),
  };
  changes[1].Applied = true;
  changes[2].File.OldId3v1 = "TAG" + std::string(124, '\0') + "\xff";
  const TJournal journal = ParseJournal(JournalHeader() + FormatJournalRun(changes));
  EXPECT_TRUE(journal.Damages.empty());
  ASSERT_EQ(journal.Changes.size(), changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    const TJournalChange& want = changes[i];
    const TJournalChange& got = journal.Changes[i];
    EXPECT_EQ(got.Damage, u"");
    EXPECT_EQ(got.Kind, want.Kind);
    EXPECT_EQ(got.Applied, want.Applied);
    EXPECT_EQ(got.File.Name, want.File.Name);
    EXPECT_EQ(got.File.OldExisted, want.File.OldExisted);
    EXPECT_EQ(got.File.OldLength, want.File.OldLength);
    EXPECT_EQ(got.File.OldHash, want.File.OldHash);
    EXPECT_EQ(got.File.OldBytes, want.File.OldBytes);
    EXPECT_EQ(got.File.NewExists, want.File.NewExists);
    EXPECT_EQ(got.File.OldId3v1, want.File.OldId3v1);
    if (want.File.NewExists) {
      EXPECT_EQ(got.File.NewLength, want.File.NewLength);
      EXPECT_EQ(got.File.NewHash, want.File.NewHash);
    }
  }
  EXPECT_EQ(journal.Changes[0].Smil.size(), 1u);
}

TEST(Journal, DamageOfAReplacedFileIsNoticed) {
  const std::string whole =
      JournalHeader() + FormatJournalRun({FileChange(TJournalKind::Tags, u"1_A.mp3", true, std::string(90, 'T')),
                                          FileChange(TJournalKind::Playlist, u"B.m3u8", false, "")});
  const auto replaced = [&whole](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"a length edited", replaced(" neu 4321 ", " neu 4322 ")},
      {"no old state", replaced("alt fehlt ", "")},
      {"a word too many", replaced("alt fehlt neu 4321 ", "alt fehlt neu 4321 4321 ")},
      {"the name unquoted", replaced("\"1_A.mp3\"", "1_A.mp3")},
      {"a base64 character changed", replaced("  VFRU", "  VFRV")},
      {"the old bytes cut off", whole.substr(0, whole.find("\n  ") + 1) + whole.substr(whole.find("ende "))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJournal journal = ParseJournal(c.Text);
    size_t damaged = 0;
    for (const TJournalChange& change : journal.Changes) damaged += change.Damage.empty() ? 0 : 1;
    EXPECT_EQ(damaged, 1u);
  }
}

// "neu fehlt" is read only where a run can have written it: a playlist
// that was there. The checksum is made anew, so that it is the line
// itself that is refused.
TEST(Journal, OnlyAPlaylistThatWasThereIsRemoved) {
  const std::string removal =
      FormatJournalChange(FileChange(TJournalKind::Playlist, u"Alt.m3u8", true, "#EXTM3U\r\n", false));
  ASSERT_NE(removal.find(" neu fehlt\n"), std::string::npos) << removal;
  const auto rehashed = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    const size_t end = text.find("ende ");
    std::string hash(16, '0');
    uint64_t value = JournalHash(text.substr(0, end));
    for (size_t i = 16; i-- > 0; value >>= 4) hash[i] = "0123456789abcdef"[value & 15];
    return text.substr(0, end) + "ende " + hash + "\n";
  };
  const struct {
    const char* Name;
    std::string Change;
    bool Damaged;
  } cases[] = {
      {"a removed playlist", removal, false},
      {"the same, checksum made anew", rehashed(removal, "Alt.m3u8", "Alt2.m3u8"), false},
      {"a removed MP3 file", rehashed(removal, "wiedergabeliste ", "getaggt "), true},
      // A run replaces a cover, but never removes one.
      {"a removed cover", rehashed(removal, "wiedergabeliste ", "titelbild "), true},
      {"nothing there before nor after", rehashed(removal.substr(0, removal.find('\n') + 1) + "ende 0\n",
                                                  removal.substr(removal.find(" alt "), removal.find(" neu ") - removal.find(" alt ")),
                                                  " alt fehlt"),
       true},
      {"\"fehlt\" and a length", rehashed(removal, " neu fehlt", " neu fehlt 12"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJournal journal = ParseJournal(JournalHeader() + "Lauf\n" + c.Change + "Lauf-Ende 1\n");
    ASSERT_EQ(journal.Changes.size(), 1u);
    EXPECT_EQ(!journal.Changes[0].Damage.empty(), c.Damaged) << ToUtf8(journal.Changes[0].Damage) << "\n" << c.Change;
    EXPECT_TRUE(journal.Damages.empty());
  }
}

// The writer formats each change once and puts the run's part together
// from those lines at every write: what it leaves must be the part
// formatted whole, and read back to the same old bytes.
TEST(Journal, WriterLeavesTheRunAsFormattedWhole) {
  test::TMemoryFileSystem files;
  files.AddDirectory(u"book");
  const String path = u"book/trelmo-journal.txt";
  // Old bytes of no, part of one, exactly one, one more than one, and
  // many base64 lines (57 bytes make a line).
  std::vector<TJournalChange> first = {Change(u"a.mp3", u"1_A.mp3", std::string()),
                                       Change(u"b.mp3", u"2_B.mp3", std::string(5, 'b')),
                                       Change(u"c.mp3", u"3_C.mp3", std::string(57, 'c'))};
  std::vector<TJournalChange> second = {Change(u"d.mp3", u"4_D.mp3", std::string(58, '\xfe')),
                                        Change(u"e.mp3", u"5_E.mp3", std::string(1000, '\x01'))};
  second[1].Renamed = false;
  second[1].Smil.push_back({u"e2.smil", "zwei", 3, JournalHash("neu")});

  TJournalWriter writer(files, u"book/");
  writer.MadeWritable(u"book/ncc.html");
  writer.Begin(first);
  EXPECT_EQ(files.Bytes(path), JournalHeader() + FormatJournalRun(first, {u"ncc.html"}));
  writer.MarkApplied();
  for (TJournalChange& change : first) change.Applied = true;
  EXPECT_EQ(files.Bytes(path), JournalHeader() + FormatJournalRun(first, {u"ncc.html"}));
  writer.MadeWritable(u"book/s.smil");
  writer.Begin(second);
  std::vector<TJournalChange> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(files.Bytes(path), JournalHeader() + FormatJournalRun(all, {u"ncc.html", u"s.smil"}));

  const std::string written = files.Bytes(path);
  const std::string encoded = Base64Encode(std::string(58, '\xfe'));
  EXPECT_NE(written.find("\n  " + encoded.substr(0, 76) + "\n  " + encoded.substr(76) + "\n"), std::string::npos);
  const TJournal journal = ParseJournal(written);
  EXPECT_TRUE(journal.Damages.empty());
  ASSERT_EQ(journal.Changes.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(journal.Changes[i].Damage, u"");
    EXPECT_EQ(journal.Changes[i].Applied, i < first.size());
    EXPECT_EQ(journal.Changes[i].Renamed, all[i].Renamed);
    ASSERT_EQ(journal.Changes[i].Smil.size(), all[i].Smil.size());
    for (size_t k = 0; k < all[i].Smil.size(); ++k)
      EXPECT_EQ(journal.Changes[i].Smil[k].OldBytes, all[i].Smil[k].OldBytes);
  }

  // The second part was not applied: the run leaves the first only.
  writer.Drop();
  writer.Finish();
  EXPECT_EQ(files.Bytes(path), JournalHeader() + FormatJournalRun(first, {u"ncc.html", u"s.smil"}));
}

}  // namespace
}  // namespace trelmo
