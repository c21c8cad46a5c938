// Start-up adjustments of the regional day and month names.
#include "support/LumUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "platform/Strings.h"

namespace trelmo {
namespace {

// Works on the process-wide settings and puts them back afterwards.
class RegionalNamesTest : public ::testing::Test {
 protected:
  // Checks how TrimDayNameDots, FixMonthNames and InitLumUtils rewrite the day and month names in
  // the process-wide FormatSettings. The tests fill the name arrays, call the function and compare
  // whole arrays, so an unwanted change in a neighbouring slot shows up too. The settings are
  // copied before a test and written back after it, which lets the tests overwrite them freely.
  // InitLumUtils adjusts the names only on its first call in a process, so its test skips itself
  // when repeated.
  void SetUp() override { fSaved = FormatSettings(); }
  void TearDown() override { FormatSettings() = fSaved; }

 private:
  TFormatSettings fSaved;
};

// Puts the same text in every slot, so that a test can plant one differing name and know what all
// the others must be. N is 7 for days and 12 for months.
template <size_t N>
std::array<String, N> Filled(const char16_t* filler) {
  std::array<String, N> names;
  names.fill(filler);
  return names;
}

struct NameCase {
  const char* Name;
  // Zero-based index of the slot that receives Before; the other slots keep the filler.
  size_t Slot;
  String Before;
  String After;
};

TEST_F(RegionalNamesTest, TrimDayNameDotsRemovesOneTrailingDot) {
  const NameCase cases[] = {
      {"one dot", 1, u"Mo.", u"Mo"},
      {"two dots lose one", 2, u"Di..", u"Di."},
      {"empty stays empty", 0, u"", u""},
      {"dot alone", 6, u".", u""},
      {"no dot", 3, u"Mi", u"Mi"},
      {"leading dot kept", 4, u".Do", u".Do"},
      {"dot before a blank kept", 5, u"Fr. ", u"Fr. "},
      {"other full stop kept", 3, u"Mi\u3002", u"Mi\u3002"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The filler ends in a dot as well, so each row also proves that the other six days are
    // trimmed: "X." must become "X" around the planted name.
    auto names = Filled<7>(u"X.");
    names[c.Slot] = c.Before;
    FormatSettings().ShortDayNames = names;
    TrimDayNameDots();
    auto expected = Filled<7>(u"X");
    expected[c.Slot] = c.After;
    EXPECT_EQ(FormatSettings().ShortDayNames, expected);
  }
}

TEST_F(RegionalNamesTest, TrimDayNameDotsLeavesOtherNamesAlone) {
  // Both fillers end in a dot that must survive, as only the short day names are trimmed.
  FormatSettings().LongDayNames = Filled<7>(u"Tag.");
  FormatSettings().ShortMonthNames = Filled<12>(u"Mon.");
  TrimDayNameDots();
  EXPECT_EQ(FormatSettings().LongDayNames, Filled<7>(u"Tag."));
  EXPECT_EQ(FormatSettings().ShortMonthNames, Filled<12>(u"Mon."));
}

TEST_F(RegionalNamesTest, FixMonthNamesShortNames) {
  // A name must match as a whole, though in any case, and is replaced by a fixed spelling: "JAN"
  // becomes "Jän", not "JÄN". "Jan." and " Jan" do not match, since nothing is trimmed first.
  const NameCase cases[] = {
      {"Jan", 0, u"Jan", u"Jän"},
      {"upper case", 0, u"JAN", u"Jän"},
      {"lower case", 0, u"jan", u"Jän"},
      {"not only in the first slot", 7, u"Jan", u"Jän"},
      {"Mrz", 2, u"Mrz", u"Mär"},
      {"mrz", 2, u"mrz", u"Mär"},
      {"already Mär", 2, u"Mär", u"Mär"},
      {"English March", 2, u"Mar", u"Mar"},
      {"already Jän", 0, u"Jän", u"Jän"},
      {"with a dot", 0, u"Jan.", u"Jan."},
      {"not trimmed", 0, u" Jan", u" Jan"},
      {"longer name", 0, u"Janu", u"Janu"},
      {"empty", 0, u"", u""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto names = Filled<12>(u"Feb");
    names[c.Slot] = c.Before;
    FormatSettings().ShortMonthNames = names;
    // "Februar" is no name that gets replaced, so the long names must come out unchanged whatever
    // happens to the short ones.
    FormatSettings().LongMonthNames = Filled<12>(u"Februar");
    FixMonthNames();
    auto expected = Filled<12>(u"Feb");
    expected[c.Slot] = c.After;
    EXPECT_EQ(FormatSettings().ShortMonthNames, expected);
    EXPECT_EQ(FormatSettings().LongMonthNames, Filled<12>(u"Februar"));
  }
}

TEST_F(RegionalNamesTest, FixMonthNamesExaminesEveryShortName) {
  // Slots 0 and 3 hold a form of Jan, slots 2 and 11 a form of Mrz. All four must change, so the
  // search through the short names may not end at its first hit.
  FormatSettings().ShortMonthNames = {u"Jan", u"Feb", u"Mrz", u"jan", u"Mai", u"Jun",
                                      u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"MRZ"};
  FixMonthNames();
  const std::array<String, 12> expected = {u"Jän", u"Feb", u"Mär", u"Jän", u"Mai", u"Jun",
                                           u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Mär"};
  EXPECT_EQ(FormatSettings().ShortMonthNames, expected);
}

TEST_F(RegionalNamesTest, FixMonthNamesLongNames) {
  // The long name is found in any slot, but only as a whole: "January" has one letter more than
  // "Januar" and stays.
  const NameCase cases[] = {
      {"Januar", 0, u"Januar", u"Jänner"},
      {"upper case", 0, u"JANUAR", u"Jänner"},
      {"in a later slot", 4, u"januar", u"Jänner"},
      {"English January", 0, u"January", u"January"},
      {"already Jänner", 0, u"Jänner", u"Jänner"},
      {"März is left alone", 2, u"März", u"März"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto names = Filled<12>(u"Februar");
    names[c.Slot] = c.Before;
    FormatSettings().LongMonthNames = names;
    FormatSettings().ShortMonthNames = Filled<12>(u"Feb");
    FixMonthNames();
    auto expected = Filled<12>(u"Februar");
    expected[c.Slot] = c.After;
    EXPECT_EQ(FormatSettings().LongMonthNames, expected);
    EXPECT_EQ(FormatSettings().ShortMonthNames, Filled<12>(u"Feb"));
  }
}

TEST_F(RegionalNamesTest, FixMonthNamesStopsAfterTheFirstLongJanuar) {
  auto names = Filled<12>(u"Februar");
  names[0] = u"Januar";
  // This would match too if the search went on. It is expected to stay "JANUAR" because slot 0 has
  // already ended the search.
  names[5] = u"JANUAR";
  FormatSettings().LongMonthNames = names;
  FixMonthNames();
  auto expected = names;
  expected[0] = u"Jänner";
  EXPECT_EQ(FormatSettings().LongMonthNames, expected);
}

TEST_F(RegionalNamesTest, InitLumUtilsAdjustsOnlyOnce) {
  // Static, so it outlasts the fixture object. When the tests are repeated within one process,
  // InitLumUtils has already done its work and the expectations below could not be met.
  static bool ranBefore = false;
  if (ranBefore) GTEST_SKIP() << "the unit's start-up runs once per process";
  ranBefore = true;

  FormatSettings().ShortDayNames = Filled<7>(u"Mo.");
  FormatSettings().ShortMonthNames = Filled<12>(u"Jan");
  FormatSettings().LongMonthNames = Filled<12>(u"Januar");
  InitLumUtils();
  EXPECT_EQ(FormatSettings().ShortDayNames, Filled<7>(u"Mo"));
  EXPECT_EQ(FormatSettings().ShortMonthNames, Filled<12>(u"Jän"));
  auto expectedLong = Filled<12>(u"Januar");
  // Twelve equal long names give one replacement only, while all twelve short names change.
  expectedLong[0] = u"Jänner";
  EXPECT_EQ(FormatSettings().LongMonthNames, expectedLong);

  // The dots are put back to show that the second call does nothing: a second trimming would give
  // "Mo".
  FormatSettings().ShortDayNames = Filled<7>(u"Mo.");
  InitLumUtils();
  EXPECT_EQ(FormatSettings().ShortDayNames, Filled<7>(u"Mo."));
}

}  // namespace
}  // namespace trelmo
