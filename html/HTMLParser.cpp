#include "html/HTMLParser.h"

namespace trelmo {

THTMLObject::THTMLObject() = default;
THTMLObject::~THTMLObject() = default;

void THTMLObject::BeginLoad() {
  fTags.Clear();
  fParseState = 0;
  fElementBuffer.clear();
  fWordBuffer.clear();
  fScript.clear();
  fPrevChar = 0;
  fHasPrevChar = false;
}

void THTMLObject::ParseText(StringView /*Text*/, uint32_t& State) { fParseState = State; }

void THTMLObject::SetCurrent(int32_t Value) { fCurrent = Value; }
void THTMLObject::LoadFromStrings(const TStringList& Strings) { SetText(Strings.Text()); }
void THTMLObject::SaveToStrings(TStringList& Strings) const { Strings.SetText(Text()); }
void THTMLObject::LoadFromFile(const String& Filename) {
  TStringList list;
  list.LoadFromFile(Filename);
  LoadFromStrings(list);
}
void THTMLObject::SaveToFile(const String& /*Filename*/) const {}
void THTMLObject::LoadFromStream(TStream& /*Stream*/) { BeginLoad(); }
void THTMLObject::SaveToStream(TStream& /*Stream*/) const {}
String THTMLObject::Text() const {
  String result;
  for (int i = 0; i < fTags.Count(); ++i) result += fTags[i]->Text();
  return result;
}
void THTMLObject::SetText(const String& value) {
  BeginLoad();
  uint32_t state = 0;
  ParseText(value, state);
  AfterLoad();
}
TTagObject* THTMLObject::Next() { return nullptr; }
TTagObject* THTMLObject::Prev() { return nullptr; }
THTMLElement* THTMLObject::First() { return nullptr; }
THTMLElement* THTMLObject::Last() { return nullptr; }
TTagObject* THTMLObject::GetTagByname(StringView /*AName*/) { return nullptr; }
void THTMLObject::SortTags() {}
bool THTMLObject::PassesFilter(const THTMLElement* /*element*/) const { return false; }

namespace {
std::unique_ptr<TStringList> gContainerTags;
}

void InitContainerTags() { gContainerTags = std::make_unique<TStringList>(); }
void FreeContainerTags() { gContainerTags.reset(); }
TStringList& ContainerTags() {
  if (!gContainerTags) InitContainerTags();
  return *gContainerTags;
}
bool IsContainerTag(StringView Name) { return ContainerTags().IndexOf(UpperCase(Name)) >= 0; }

}  // namespace trelmo
