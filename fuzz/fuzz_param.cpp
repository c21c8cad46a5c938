// The command-line splitter over explicit argument lists (NUL separates
// the arguments of one input).
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzText.h"
#include "support/LumParameter.h"

// Splits the input into arguments, parses them with "/" as the only switch character, and aborts
// if a reported parameter or file name breaks its expected form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelmo;
  // One empty argument exists from the start, so back() is valid before any NUL.
  std::vector<String> args(1);
  for (char16_t c : fuzz::BytesToText(data, size)) {
    if (c == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(c);
    }
  }
  const TCharSet switches{u'/'};
  TParamClass params(args, switches, true);
  for (int i = 1; i <= params.ParameterCount(); ++i) {
    const String p = params.GetParameter(i);
    if (p.empty() || p[0] != u'/') abort();
  }
  for (int i = 1; i <= params.DateienCount(); ++i) {
    const String f = params.GetDateien(i);
    if (f.empty() || f.find(u'/') != String::npos) abort();
    if (Trim(f) != f) abort();
  }
  // Both lists count from 1; an index just outside must give empty text.
  if (!params.GetDateien(0).empty() || !params.GetParameter(params.ParameterCount() + 1).empty()) abort();
  return 0;
}
