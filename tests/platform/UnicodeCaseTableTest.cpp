// The upper-case table Windows builds use against ICU, which Linux builds
// use: for every BMP code unit both must give the same answer, or a book
// would get other file names on the other platform.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <cstdint>

#include "platform/Strings.h"
#include "platform/UnicodeCase.h"

namespace trelmo {
namespace {

// ICU's answer under the rules of AnsiUpperChar: one unit in, one unit out,
// surrogate units unchanged.
char16_t IcuUpper(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const UChar32 up = u_toupper(static_cast<UChar32>(c));
  return (up < 0 || up > 0xFFFF) ? c : static_cast<char16_t>(up);
}

TEST(UnicodeCaseTable, EqualsIcuForEveryBmpCodeUnit) {
  int mismatches = 0;
  int mapped = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const auto c = static_cast<char16_t>(u);
    const char16_t expected = IcuUpper(c);
    if (expected != c) ++mapped;
    if (TableUpperChar(c) != expected && ++mismatches <= 20)
      ADD_FAILURE() << std::hex << "U+" << u << ": table " << unsigned(TableUpperChar(c)) << ", ICU "
                    << unsigned(expected) << " (run scripts/gen_case_table.sh)";
  }
  EXPECT_EQ(mismatches, 0);
  // A table cut short or emptied would agree only on units without a
  // mapping; ICU 72 knows well over a thousand.
  EXPECT_GT(mapped, 1000);
}

TEST(UnicodeCaseTable, AnsiUpperCharAgreesWithTheTable) {
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const auto c = static_cast<char16_t>(u);
    ASSERT_EQ(AnsiUpperChar(c), TableUpperChar(c)) << std::hex << "U+" << u;
  }
}

TEST(UnicodeCaseTable, KnownMappings) {
  const struct {
    char16_t In, Out;
  } cases[] = {
      {u'a', u'A'}, {u'ä', u'Ä'}, {u'ß', u'ß'}, {u'ÿ', u'Ÿ'}, {u'ı', u'I'}, {u'ω', u'Ω'},
      {u'я', u'Я'}, {u'ǆ', u'Ǆ'}, {u'Ä', u'Ä'}, {u'1', u'1'}, {u'\uFF41', u'\uFF21'},  // fullwidth a
  };
  for (const auto& c : cases) EXPECT_EQ(TableUpperChar(c.In), c.Out) << ToUtf8(String(1, c.In));
}

}  // namespace
}  // namespace trelmo
