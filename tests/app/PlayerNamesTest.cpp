// Player-safe names from titles in plain ASCII: the character rules, the
// 64-character cut and the room for the renamer's collision marks. Titles
// outside ASCII are in TransliterationTest (Linux only, it needs ICU).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/PlayerNames.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

struct TNameCase {
  std::string Number;
  std::string Title;
  size_t Marks;
  std::string Expected;
};

// 8 words of 6 letters with "_" between them: 55 characters, and the
// ninth word starts at 56, just behind the room "001" leaves (56).
const char* const kEightWords =
    "Wort01 Wort02 Wort03 Wort04 Wort05 Wort06 Wort07 Wort08 Wort09 Wort10";

TEST(PlayerSafeFileNameTest, Table) {
  const std::string seventy(70, 'a');
  const std::string sixtyDigits(60, '1');
  const std::vector<TNameCase> cases = {
      {"001", "Kapitel 1", 0, "001_Kapitel_1.mp3"},
      // ": " is a run of two unfit characters: one "_".
      {"001", "Teil 2: Ende", 0, "001_Teil_2_Ende.mp3"},
      {"012", "  (Vorwort) - Teil.A ", 0, "012_(Vorwort)_-_Teil.A.mp3"},
      {"003", "a/b\\c*d<e>f|g\"h?i&j", 0, "003_a_b_c_d_e_f_g_h_i_j.mp3"},
      {"004", "Tab\there\r\nand nbsp\u00A0x", 0, "004_Tab_here_and_nbsp_x.mp3"},
      // No "_" at the title's ends: it would run into the number's "_" or
      // into the collision marks.
      {"005", "__Rand?__", 0, "005_Rand.mp3"},
      {"006", "Was nun?", 1, "006_Was_nun_.mp3"},
      // Nothing of the title left: the number alone, marks still added.
      {"007", "???", 0, "007.mp3"},
      {"007", "", 0, "007.mp3"},
      {"007", "* * *", 2, "007__.mp3"},
      // 56 characters of room: cut at the "_" at 55, the "_" going too.
      {"001", kEightWords, 0, "001_Wort01_Wort02_Wort03_Wort04_Wort05_Wort06_Wort07_Wort08.mp3"},
      // One mark: room 55, the "_" at 55 is right behind it.
      {"001", kEightWords, 1, "001_Wort01_Wort02_Wort03_Wort04_Wort05_Wort06_Wort07_Wort08_.mp3"},
      // Two marks: room 54, back to the "_" at 48.
      {"001", kEightWords, 2, "001_Wort01_Wort02_Wort03_Wort04_Wort05_Wort06_Wort07__.mp3"},
      // A "_" exactly behind the room: the name is 64 characters long.
      {"001", "Wort01 Wort02 Wort03 Wort04 Wort05 Wort06 Wort07 Wort08x Rest", 0,
       "001_Wort01_Wort02_Wort03_Wort04_Wort05_Wort06_Wort07_Wort08x.mp3"},
      // No "_" at all: cut at the limit.
      {"001", seventy, 0, ("001_" + std::string(56, 'a') + ".mp3")},
      // The last "_" within the room, even when one short word is all that
      // is left before it.
      {"01", ("x " + seventy), 0, "01_x.mp3"},
      // A number that leaves no room is never cut.
      {sixtyDigits, "Titel", 0, (sixtyDigits + ".mp3")},
  };
  for (const TNameCase& c : cases) {
    const String name = PlayerSafeFileName(FromUtf8(c.Number), FromUtf8(c.Title), c.Marks);
    EXPECT_EQ(ToUtf8(name), c.Expected) << "title \"" << c.Title << "\", marks " << c.Marks;
  }
}

// Whatever the title and the number of marks the renamer asks for: at most
// 64 safe characters, ending in the marks and ".mp3", and names that differ
// by their marks stay apart.
TEST(PlayerSafeFileNameTest, EveryNameFitsAndTheMarksKeepNamesApart) {
  const std::vector<std::string> titles = {
      kEightWords, std::string(200, 'x'), "Kurz", "", "Ein Titel mit   vielen  Leerzeichen und Zeichen: ?*<>|",
      "Wort01 Wort02 Wort03 Wort04 Wort05 Wort06 Wort07 Wort08x Rest"};
  for (const std::string& title : titles) {
    std::vector<String> names;
    for (size_t marks = 0; marks <= 11; ++marks) {
      const String name = PlayerSafeFileName(u"0042", FromUtf8(title), marks);
      SCOPED_TRACE(ToUtf8(name));
      EXPECT_LE(name.size(), kPlayerNameLimit);
      for (char16_t c : name) EXPECT_TRUE(IsPlayerSafeChar(c));
      EXPECT_EQ(name.substr(name.size() - 4 - marks), String(marks, u'_') + u".mp3");
      // Before the marks: no run of "_", and no "_" to run into them.
      const String stem = name.substr(0, name.size() - 4 - marks);
      EXPECT_EQ(stem.find(u"__"), String::npos);
      EXPECT_NE(stem.back(), u'_');
      for (const String& before : names) EXPECT_NE(name, before);
      names.push_back(name);
    }
  }
}

TEST(PlayerSafeTextTest, SafeCharactersAreExactlyThese) {
  String safe;
  for (char16_t c = 0x20; c < 0x7F; ++c)
    if (IsPlayerSafeChar(c)) safe.push_back(c);
  EXPECT_EQ(ToUtf8(safe), "()-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
  for (char16_t c : {u'\0', u'\x7F', u'\u00E4', u'\u00A0', u'\uFFFD'}) EXPECT_FALSE(IsPlayerSafeChar(c));
}

// The playlist's name is cut by the same rule with a limit of its own.
TEST(PlayerSafeTitleTest, CutsAtTheLastUnderscoreWithinTheLimit) {
  EXPECT_EQ(PlayerSafeTitle(u"Ein langer Titel", 16), u"Ein_langer_Titel");
  EXPECT_EQ(PlayerSafeTitle(u"Ein langer Titel", 15), u"Ein_langer");
  EXPECT_EQ(PlayerSafeTitle(u"Ein langer Titel", 10), u"Ein_langer");
  EXPECT_EQ(PlayerSafeTitle(u"Ein langer Titel", 9), u"Ein");
  EXPECT_EQ(PlayerSafeTitle(u"Einlangertitel", 5), u"Einla");
  EXPECT_EQ(PlayerSafeTitle(u"?!", 5), u"");
}

}  // namespace
}  // namespace trelmo
