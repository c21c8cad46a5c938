// The tokenizer through THTMLObject: must never crash, and a text handed
// over in pieces must give the same elements as in one piece.
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "fuzz/FuzzText.h"
#include "html/HTMLParser.h"

namespace {

using namespace trelmo;

class PieceDocument : public THTMLObject {
 public:
  void LoadPieces(const String& text, const std::vector<size_t>& cuts) {
    BeginLoad();
    uint32_t state = 0;
    size_t start = 0;
    for (size_t cut : cuts) {
      ParseText(StringView(text).substr(start, cut - start), state);
      start = cut;
    }
    ParseText(StringView(text).substr(start), state);
  }
};

struct Snapshot {
  std::vector<const std::type_info*> classes;
  std::vector<String> texts;
  uint32_t state = 0;
};

Snapshot Take(const THTMLObject& doc) {
  Snapshot s;
  for (int i = 0; i < doc.Tags().Count(); ++i) {
    THTMLElement* e = doc.Tags()[i];
    s.classes.push_back(&typeid(*e));
    s.texts.push_back(e->Text());
  }
  s.state = doc.ParseState();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t split = data[0];
  const String text = fuzz::BytesToText(data + 1, size - 1);

  PieceDocument whole;
  whole.SetText(text);
  const Snapshot expected = Take(whole);
  (void)whole.Text();

  // One cut chosen by the first byte, and many small pieces.
  std::vector<size_t> one;
  if (!text.empty()) one.push_back(split % (text.size() + 1));
  std::vector<size_t> many;
  for (size_t at = 1 + split % 7; at < text.size(); at += 1 + (at * 31 + split) % 7) many.push_back(at);

  for (const auto* cuts : {&one, &many}) {
    PieceDocument pieces;
    pieces.LoadPieces(text, *cuts);
    const Snapshot got = Take(pieces);
    if (got.classes != expected.classes || got.texts != expected.texts || got.state != expected.state) abort();
  }

  // Navigation over whatever came out must stay in bounds.
  whole.SetTagName(u"a");
  while (whole.Next() != nullptr) {
  }
  whole.SetTagName(u"");
  if (whole.Tags().Count() > 0) {
    whole.SetCurrent(whole.Tags().Count() - 1);
    while (whole.Prev() != nullptr) {
    }
  }
  whole.SortTags();
  return 0;
}
