// Titles outside ASCII for player-safe names: ICU's transforms, German
// letters first. The tables run in the Windows build as well, whose ICU is
// built from the same Debian source with its data cut down: a script whose
// transform or word break data went missing there fails here.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/PlayerNames.h"
#include "app/Transliteration.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

TEST(TransliterationTest, IsAvailableWithIcu) { EXPECT_TRUE(TransliterationAvailable()); }

TEST(TransliterationTest, Table) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Äpfel und Öl über Straße", "Aepfel und Oel ueber Strasse"},
      {"Ärger", "Aerger"},
      // In a word of capitals the capitals go on.
      {"ÜBER ÄRGER", "UEBER AERGER"},
      {"ẞ", "SS"},
      // A decomposed umlaut, as some producers' tools write it.
      {"A\xCC\x88" "rger u\xCC\x88" "ber", "Aerger ueber"},
      {"Ça va, Œuvre, Łódź, Ñandú", "Ca va, OEuvre, Lodz, Nandu"},
      {"Москва", "Moskva"},
      {"Ελλάδα", "Ellada"},
      // Thai is split into words by dictionary first.
      {"สวัสดีครับ", "swasdi khrab"},
      {"مرحبا بالعالم", "mrhba bal\xCA\xBF" "alm"},
      {"שלום עולם", "slwm 'wlm"},
      {"서울 특별시", "seoul teugbyeolsi"},
      {"こんにちは カタカナ", "kon'nichiha katakana"},
      {"हिन्दी", "hindi"},
      {"Ὀδύσσεια", "Odysseia"},
      {"Київ", "Kiiv"},
      {"ქართული", "kartuli"},
      {"မြန်မာ", "myanmar"},
      {"北京欢迎你", "bei jing huan ying ni"},
      // No transform to Latin: the text stays as it is.
      {"ភាសាខ្មែរ", "ភាសាខ្មែរ"},
      {"«Zitat» – Ende", "<<Zitat>> - Ende"},
      {"Plain ASCII (1).", "Plain ASCII (1)."},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(ToUtf8(TransliterateToAscii(FromUtf8(from))), to) << from;
}

// The text of an ASCII playlist's headings (and of ID3v1 tags): what the
// transliteration cannot write is left out, blanks are one and none at
// either end.
TEST(TransliterationTest, AsciiText) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Kapitel 1: Äpfel", "Kapitel 1: Aepfel"},
      {"Preis € 5", "Preis 5"},
      {"€ Anfang", "Anfang"},
      {"Ende ①", "Ende"},
      {"Tab\there\r\n ", "Tab here"},
      {"Мир", "Mir"},
      {"€", ""},
      {"", ""},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(ToUtf8(AsciiText(FromUtf8(from))), to) << from;
  EXPECT_EQ(ToUtf8(AsciiText(u"ごん", TNameScript::Japanese)), "gon");
}

TEST(TransliterationTest, PlayerSafeNames) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Größe – Übung", "001_Groesse_-_Uebung.mp3"},
      {"Kapitel 3: Die Reise nach Köln", "001_Kapitel_3_Die_Reise_nach_Koeln.mp3"},
      {"«Zitat»", "001_Zitat.mp3"},
      {"東京", "001_dong_jing.mp3"},
      // Nothing with an ASCII form.
      {"①②", "001.mp3"},
      // Transliteration makes the title longer; the cut comes after it.
      {"Über über über über über über über über über über über über", "001_Ueber_ueber_ueber_ueber_ueber_ueber_ueber_ueber_ueber.mp3"},
  };
  for (const auto& [title, name] : cases) {
    const String made = PlayerSafeFileName(u"001", FromUtf8(title));
    EXPECT_EQ(ToUtf8(made), name) << title;
    EXPECT_LE(made.size(), kPlayerNameLimit);
  }
}

// What a reader of the book's language expects: kana in romaji, kanji
// numerals as digits and no Mandarin reading of other kanji; Russian by
// the BGN/PCGN rules.
TEST(TransliterationTest, ScriptsOfTheBooksLanguage) {
  struct Case {
    TNameScript script;
    const char* title;
    const char* name;
  };
  const std::vector<Case> cases = {
      {TNameScript::Japanese, "ごん狐", "001_gon.mp3"},
      {TNameScript::Japanese, "第一章 きつね", "001_1_kitsune.mp3"},
      {TNameScript::Japanese, "第十二章", "001_12.mp3"},
      {TNameScript::Japanese, "三百二十一ページ", "001_321_peji.mp3"},
      {TNameScript::Japanese, "二〇二六年", "001_2026.mp3"},
      {TNameScript::Japanese, "シンデレラ", "001_shinderera.mp3"},
      // Half-width katakana, as old producer tools wrote them.
      {TNameScript::Japanese, "ｼﾝﾃﾞﾚﾗ", "001_shinderera.mp3"},
      // Nothing but kanji that are no numerals: the number alone.
      {TNameScript::Japanese, "東京", "001.mp3"},
      {TNameScript::Russian, "Начало", "001_Nachalo.mp3"},
      {TNameScript::Russian, "Объявление", "001_Obyavleniye.mp3"},
      {TNameScript::General, "Начало", "001_Nacalo.mp3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToUtf8(PlayerSafeFileName(u"001", FromUtf8(c.title), 0, c.script)), c.name) << c.title;
}

TEST(TransliterationTest, ApostrophesAndEndsOfTheTitlePart) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Don't stop", "001_Dont_stop.mp3"},
      {"l’auteur", "001_lauteur.mp3"},
      {"Das Ende.", "001_Das_Ende.mp3"},
      {"Warum?", "001_Warum.mp3"},
      {"Nr. 1 ... und so weiter...", "001_Nr._1_..._und_so_weiter.mp3"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(ToUtf8(PlayerSafeFileName(u"001", FromUtf8(title))), name) << title;
}

TEST(TransliterationTest, TheBooksLanguageChoosesTheScript) {
  struct Case {
    const char* language;
    bool kana;
    TNameScript script;
  };
  const std::vector<Case> cases = {
      {"ja", false, TNameScript::Japanese},   {"JA-jp", false, TNameScript::Japanese},
      {"jpn", false, TNameScript::Japanese},  {"ru", false, TNameScript::Russian},
      {"ru-RU", true, TNameScript::Russian},  {"rus", false, TNameScript::Russian},
      {"", true, TNameScript::Japanese},      {"", false, TNameScript::General},
      {"de", true, TNameScript::General},     {"jam", false, TNameScript::General},
      {"ruby", false, TNameScript::General},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NameScriptFor(FromUtf8(c.language), c.kana), c.script) << c.language << " " << c.kana;
  EXPECT_TRUE(HoldsKana(FromUtf8("第一章 きつね")));
  EXPECT_TRUE(HoldsKana(FromUtf8("ｼﾝ")));
  EXPECT_FALSE(HoldsKana(FromUtf8("东京 Москва")));
}

}  // namespace
}  // namespace trelmo
