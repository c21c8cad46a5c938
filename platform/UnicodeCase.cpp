// Lookup in the generated upper-case table (scripts/gen_case_table.sh).
#include "platform/UnicodeCase.h"

#include <algorithm>
#include <iterator>

namespace trelmo {

namespace {

struct TCasePair {
  char16_t From;
  char16_t To;
};

// Sorted by From; only the units whose upper case differs from themselves.
constexpr TCasePair kUpperCase[] = {
#include "platform/UnicodeCaseTable.inc"
};

}  // namespace

char16_t TableUpperChar(char16_t c) {
  const auto* end = std::end(kUpperCase);
  const auto* it = std::lower_bound(std::begin(kUpperCase), end, c,
                                    [](const TCasePair& pair, char16_t key) { return pair.From < key; });
  return (it != end && it->From == c) ? it->To : c;
}

}  // namespace trelmo
