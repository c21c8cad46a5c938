// Titles outside ASCII for player-safe names: ICU's transforms, German
// letters first. Linux only: the Windows build has no ICU.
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
      {"«Zitat» – Ende", "<<Zitat>> - Ende"},
      {"Plain ASCII (1).", "Plain ASCII (1)."},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(ToUtf8(TransliterateToAscii(FromUtf8(from))), to) << from;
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

}  // namespace
}  // namespace trelmo
