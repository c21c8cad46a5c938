// Player-safe names from titles in plain ASCII: the character rules, the
// 64-character cut and the room for the renamer's collision marks. Titles
// outside ASCII are in TransliterationTest (Linux only, it needs ICU).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/BookText.h"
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

// The title rules of a new name: what a volume cannot hold, "&", and what
// a SMIL reference cannot carry ("#" ends the file part, "%" starts an
// escape) become "_"; format characters (Unicode category Cf) go.
TEST(TitleNameTextTest, Table) {
  const struct {
    const char* Title;
    const char* Expected;
  } cases[] = {
      {"Kapitel C#", "Kapitel_C_"},
      {"50 %", "50__"},
      {"%41 und #top", "_41_und__top"},
      {"a?b\"c:d/e\\f*g<h>i&j", "a_b_c_d_e_f_g_h_i_j"},
      {"Teil\xC2\xA0" "1", "Teil_1"},
      // U+202E RIGHT-TO-LEFT OVERRIDE would show "exe.txt" as "txt.exe".
      {"\xE2\x80\xAE" "exe.txt", "exe.txt"},
      // U+2066..U+2069 isolates, U+200B..U+200F zero widths and marks.
      {"a\xE2\x81\xA6" "b\xE2\x81\xA9" "c\xE2\x80\x8B" "d\xE2\x80\x8D" "e\xE2\x80\x8F", "abcde"},
      // Soft hyphen, byte-order mark, Arabic letter mark.
      {"Trenn\xC2\xAD" "strich\xEF\xBB\xBF\xD8\x9C", "Trennstrich"},
      // U+E0041 TAG LATIN CAPITAL LETTER A, outside the BMP.
      {"Flagge\xF3\xA0\x81\x81", "Flagge"},
      // Other characters outside the BMP stay, pair and all.
      {"Note \xF0\x9D\x84\x9E", "Note_\xF0\x9D\x84\x9E"},
      // Visible neighbours of format characters stay: U+2010 hyphen,
      // U+2070 superscript zero, U+FEFE (no character), U+00AC not sign.
      {"\xE2\x80\x90\xE2\x81\xB0\xC2\xAC", "\xE2\x80\x90\xE2\x81\xB0\xC2\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(TitleNameText(FromUtf8(c.Title))), c.Expected) << c.Title;
}

TEST(IsFormatCharacterTest, TheEdgesOfTheRanges) {
  for (const char32_t c : std::initializer_list<char32_t>{0x00ADu, 0x0600u, 0x0605u, 0x061Cu, 0x200Bu, 0x200Fu, 0x202Au, 0x202Eu, 0x2060u, 0x2064u,
                           0x2066u, 0x206Fu, 0xFEFFu, 0xFFF9u, 0xFFFBu, 0x110BDu, 0x1BCA3u, 0xE0001u, 0xE0020u, 0xE007Fu})
    EXPECT_TRUE(IsFormatCharacter(c)) << std::hex << static_cast<uint32_t>(c);
  for (const char32_t c : std::initializer_list<char32_t>{0x00ACu, 0x00AEu, 0x0606u, 0x200Au, 0x2010u, 0x2029u, 0x202Fu, 0x2065u, 0x2070u, 0xFEFEu,
                           0xFFF8u, 0xFFFCu, 0xE0000u, 0xE0002u, 0xE0080u, 0x61u, 0x23u})
    EXPECT_FALSE(IsFormatCharacter(c)) << std::hex << static_cast<uint32_t>(c);
}

// A recording keeps its kind: the plain extension as written, ".mp3" where
// there is none that is plain.
TEST(RecordingExtensionTest, Table) {
  const struct {
    const char* Name;
    const char* Expected;
  } cases[] = {
      {"a.mp3", ".mp3"},     {"a.wav", ".wav"},       {"A.WAV", ".WAV"},   {"a.Mp3", ".Mp3"},
      {"a.b.ogg", ".ogg"},   {"a.flac", ".flac"},     {"a", ".mp3"},       {".wav", ".mp3"},
      {"'a.mp3'", ".mp3"},   {"a.mp3 ", ".mp3"},      {"a.", ".mp3"},      {"a.m#3", ".mp3"},
      {"a.abcdefgh", ".abcdefgh"}, {"a.abcdefghi", ".mp3"}, {"a.w\xC3\xA4v", ".mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(RecordingExtension(FromUtf8(c.Name))), c.Expected) << c.Name;
  EXPECT_EQ(PlayerSafeFileName(u"07", u"Teil 1", 2, TNameScript::General, u".wav"), u"07_Teil_1__.wav");
}

}  // namespace
}  // namespace trelmo
