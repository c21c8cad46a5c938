#include "support/LumParameter.h"

#include "platform/Console.h"

namespace trelmo {

namespace {

// Trims the piece and files it as a switch or a file argument; a piece of
// blanks only is dropped without a word.
void StorePiece(String& piece, bool switchMode, bool upperSecond, std::vector<String>& files,
                std::vector<String>& switches) {
  String trimmed = Trim(piece);
  piece.clear();
  if (trimmed.empty()) return;
  if (switchMode) {
    // Only the letter right after the switch character: "/hilfe" -> "/Hilfe".
    if (upperSecond && trimmed.size() >= 2) trimmed[1] = AnsiUpperChar(trimmed[1]);
    switches.push_back(std::move(trimmed));
  } else {
    files.push_back(std::move(trimmed));
  }
}

String ItemAt(const std::vector<String>& items, int Index) {
  if (Index < 1 || static_cast<size_t>(Index) > items.size()) return String();
  return items[static_cast<size_t>(Index) - 1];
}

}  // namespace

String CommandLineText(StringView Text) {
  if (!Text.empty()) return String(Text);
  const std::vector<String> args = CommandLineArguments();
  const size_t n = args.size();
  String result;
  for (size_t i = 1; i <= n; ++i) {
    const String arg = Trim(args[i - 1]);
    // A blank argument adds nothing, not even its bar, so the text may end
    // in "|" when the last argument was blank; SplitAtBars drops that.
    if (arg.empty()) continue;
    result += arg;
    if (i < n) result += u'|';
  }
  return result;
}

std::vector<String> SplitAtBars(StringView Text) {
  const String text = Text.empty() ? CommandLineText(u"") : String(Text);
  std::vector<String> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t bar = text.find(u'|', start);
    if (bar == String::npos) bar = text.size();
    if (bar > start) pieces.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  return pieces;
}

TParamClass::TParamClass(const std::vector<String>& Parameters, const TCharSet& Parameterzeichen,
                         bool ParameterInGbS) {
  const std::vector<String> args = Parameters.empty() ? SplitAtBars(u"") : Parameters;
  FDateien.clear();
  FParameter.clear();
  for (const String& arg : args) {
    String piece;
    bool switchMode = false;
    for (char16_t c : arg) {
      if (Parameterzeichen.Contains(c)) {
        StorePiece(piece, switchMode, ParameterInGbS, FDateien, FParameter);
        switchMode = true;
      }
      piece += c;
    }
    StorePiece(piece, switchMode, ParameterInGbS, FDateien, FParameter);
  }
}

TParamClass::~TParamClass() {
  FDateien.clear();
  FParameter.clear();
}

String TParamClass::GetDateien(int Index) const { return ItemAt(FDateien, Index); }

String TParamClass::GetParameter(int Index) const { return ItemAt(FParameter, Index); }

}  // namespace trelmo
