// The journal's text: base64, names of any spelling, and a change whose
// lines were cut or edited is marked as damaged instead of read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Journal.h"

namespace trelmo {
namespace {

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

TJournalChange FileChange(TJournalKind kind, const String& name, bool oldExisted, const std::string& oldBytes) {
  TJournalChange change;
  change.Kind = kind;
  change.File = {name, oldExisted, oldExisted ? oldBytes.size() + 500 : 0,
                 oldExisted ? JournalHash(oldBytes + "audio") : 0, oldBytes,
                 4321, JournalHash("neu")};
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
  };
  changes[1].Applied = true;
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
    EXPECT_EQ(got.File.NewLength, want.File.NewLength);
    EXPECT_EQ(got.File.NewHash, want.File.NewHash);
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

}  // namespace
}  // namespace trelmo
