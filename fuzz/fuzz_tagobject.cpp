// The tag-text parser and TagToText: never crash, and writing a parsed tag
// back and parsing it again gives the same tag.
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzText.h"
#include "html/HTMLObjs.h"

namespace {

using namespace trelmo;

bool SameTag(const TTagObject& a, const TTagObject& b) {
  if (a.TagName() != b.TagName() || a.TagType() != b.TagType()) return false;
  if (a.Properties().Count() != b.Properties().Count()) return false;
  for (int i = 0; i < a.Properties().Count(); ++i)
    if (a.Properties()[i] != b.Properties()[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text = fuzz::BytesToText(data, size);
  auto tag = THTMLElement::CreateFromText<TTagObject>(nullptr, text);
  const String written = TagToText(*tag);
  auto again = THTMLElement::CreateFromText<TTagObject>(nullptr, written);
  if (!SameTag(*tag, *again)) abort();
  if (TagToText(*again) != written) abort();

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
