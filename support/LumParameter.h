// Splits a command line into file arguments and switches.
#pragma once

#include <vector>

#include "platform/Strings.h"
#include "support/LumConst.h"

namespace trelmo {

class TParamClass {
 public:
  // An empty `Parameters` splits the process's own command line.
  TParamClass(const std::vector<String>& Parameters, const TCharSet& Parameterzeichen, bool ParameterInGbS);
  ~TParamClass();

  // Indices count from 1; out of range gives "".
  String GetDateien(int Index) const;
  String GetParameter(int Index) const;
  String Dateien(int Index) const { return GetDateien(Index); }
  String Parameter(int Index) const { return GetParameter(Index); }
  int DateienCount() const { return static_cast<int>(FDateien.size()); }
  int ParameterCount() const { return static_cast<int>(FParameter.size()); }

 private:
  std::vector<String> FDateien;
  std::vector<String> FParameter;
};

// Non-empty `Text` is returned as is; otherwise the process's arguments,
// trimmed, joined with "|".
String CommandLineText(StringView Text);
// Pieces between vertical bars, never empty; "" splits CommandLineText("").
std::vector<String> SplitAtBars(StringView Text);

}  // namespace trelmo
