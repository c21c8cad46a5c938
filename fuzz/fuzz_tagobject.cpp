// The tag-text parser and TagToText: never crash, and writing a parsed tag
// back and parsing it again gives the same tag.
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzText.h"
#include "html/HTMLObjs.h"

namespace {

using namespace trelmo;

std::vector<String> Entries(const TTagObject& tag) {
  std::vector<String> entries;
  for (int i = 0; i < tag.Properties().Count(); ++i) entries.push_back(tag.Properties()[i]);
  return entries;
}

// `again` is `tag` written and parsed again. Two things do not come back:
// a trailing empty entry is written as a blank in front of ">", which the
// parser takes as the end of the last token; and an empty tag is written
// "<>", which leaves the new object's type at its initial hA.
bool SameTag(const TTagObject& tag, const TTagObject& again) {
  std::vector<String> expected = Entries(tag);
  if (!expected.empty() && expected.back().empty()) expected.pop_back();
  if (tag.TagName() != again.TagName() || Entries(again) != expected) return false;
  const bool empty = tag.TagName().empty() && tag.Properties().Count() == 0;
  return empty ? again.TagType() == hA : tag.TagType() == again.TagType();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text = fuzz::BytesToText(data, size);
  auto tag = THTMLElement::CreateFromText<TTagObject>(nullptr, text);
  const String written = TagToText(*tag);
  auto again = THTMLElement::CreateFromText<TTagObject>(nullptr, written);
  if (!SameTag(*tag, *again)) abort();
  // Written again, the text is the first one, less the blank of a lost
  // trailing empty entry.
  const bool lostEntry = tag->Properties().Count() > 0 && Entries(*tag).back().empty();
  const String expected = lostEntry ? written.substr(0, written.size() - 2) + u">" : written;
  if (TagToText(*again) != expected) abort();

  // Lookups and writes accept any text.
  if (tag->Properties().Count() > 0) {
    const String name = tag->Properties().Names(0);
    (void)tag->ReadString(name, u"d");
    (void)tag->ReadInteger(name, 7);
    (void)tag->ReadColor(name, clNone);
    (void)tag->ReadBoolean(name, true);
    tag->WriteString(name, text.substr(0, 8));
    tag->RemoveProperty(name);
  }
  return 0;
}
