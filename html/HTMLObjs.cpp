// The HTML element model: elements, element lists, tag objects and typed
// property access.
#include "html/HTMLObjs.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "html/HTMLParser.h"
#include "platform/Exceptions.h"
#include "platform/LargeBuffer.h"

namespace trelmo {

// ---------------------------------------------------------------------------
// Element memory

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define TRELMO_ELEMENT_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELMO_ELEMENT_POOL 0
#endif
#endif
#ifndef TRELMO_ELEMENT_POOL
#define TRELMO_ELEMENT_POOL 1
#endif

#if TRELMO_ELEMENT_POOL
// A cold load spends most of its time on the first touch of new memory.
// Elements taken from large blocks that the system may back with huge
// pages touch far fewer pages than a heap block each, and save the heap's
// header of every element. Freed elements are kept by size for the next
// ones; the blocks themselves stay with the process. Each thread has its
// own lists (an element freed on another thread simply serves that one
// next), so no lock is needed. Under AddressSanitizer elements stay on the
// ordinary heap, where use after free is caught.
class TElementPool {
 public:
  void* Allocate(std::size_t size) {
    const std::size_t slot = (size + kGranule - 1) / kGranule;
    if (slot >= fFree.size()) return ::operator new(size);
    if (void* free = fFree[slot]) {
      fFree[slot] = *static_cast<void**>(free);
      return free;
    }
    const std::size_t bytes = slot * kGranule;
    if (static_cast<std::size_t>(fEnd - fNext) < bytes) {
      // Blocks grow from small to large, so that a small document does not
      // pay for a large block (nor a huge page) it does not fill.
      const std::size_t blockSize = fBlockSize;
      fBlockSize = std::min(2 * fBlockSize, kLargestBlock);
      char* block = static_cast<char*>(::operator new(blockSize));
      AdviseLargeBuffer(block, blockSize);
      // Each block begins with the address of the one before, so that
      // every block stays reachable from the pool (a leak checker then
      // sees memory in use, not memory lost).
      *reinterpret_cast<char**>(block) = fBlocks;
      fBlocks = block;
      fNext = block + kGranule;
      fEnd = block + blockSize;
    }
    void* memory = fNext;
    fNext += bytes;
    return memory;
  }
  void Release(void* memory, std::size_t size) noexcept {
    const std::size_t slot = (size + kGranule - 1) / kGranule;
    if (slot >= fFree.size()) {
      ::operator delete(memory);
      return;
    }
    *static_cast<void**>(memory) = fFree[slot];
    fFree[slot] = memory;
  }

 private:
  static constexpr std::size_t kGranule = 16;
  static constexpr std::size_t kLargestBlock = std::size_t{8} << 20;
  std::array<void*, 17> fFree{};  // slots of 16 to 256 bytes
  std::size_t fBlockSize = std::size_t{64} << 10;
  char* fBlocks = nullptr;
  char* fNext = nullptr;
  char* fEnd = nullptr;
};

TElementPool& ElementPool() {
  // Never destroyed: elements of static documents may outlive the thread's
  // other objects.
  thread_local TElementPool* pool = new TElementPool;
  return *pool;
}
#endif

}  // namespace

void* THTMLElement::operator new(std::size_t size) {
#if TRELMO_ELEMENT_POOL
  return ElementPool().Allocate(size);
#else
  return ::operator new(size);
#endif
}

void THTMLElement::operator delete(void* memory, [[maybe_unused]] std::size_t size) noexcept {
#if TRELMO_ELEMENT_POOL
  ElementPool().Release(memory, size);
#else
  ::operator delete(memory);
#endif
}

namespace {

constexpr char16_t kQuote = u'"';

// The characters that end a token of a tag text. Form feed and the other
// control characters are not among them, although trimming removes them.
constexpr bool IsTagSeparator(char16_t c) {
  return c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

// Name of a property entry: the text before its first "=", empty when it
// has none (a bare word therefore has no name).
StringView EntryName(StringView entry) {
  const std::size_t eq = entry.find(u'=');
  return eq == StringView::npos ? StringView() : entry.substr(0, eq);
}

StringView EntryValue(StringView entry) {
  const std::size_t eq = entry.find(u'=');
  return eq == StringView::npos ? StringView() : entry.substr(eq + 1);
}

// Trim without a copy: every code unit up to U+0020 off both ends.
StringView TrimmedView(StringView text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && text[first] <= 0x20) ++first;
  while (last > first && text[last - 1] <= 0x20) --last;
  return text.substr(first, last - first);
}

// The part of a tag text that is cut into tokens: one leading "<" and one
// trailing ">" removed. False when nothing is left to parse, in which case
// the parse changes nothing at all (not even the tag type).
bool TagBody(StringView text, StringView& body) {
  if (text.empty()) return false;
  if (text.front() == u'<') {
    text.remove_prefix(1);
    if (text.empty()) return false;
  }
  if (text.back() == u'>') {
    text.remove_suffix(1);
    if (text.empty()) return false;
  }
  body = text;
  return true;
}

// Cuts a tag body into its tokens, trimmed: the name first, then one per
// property entry. A token ends at a separator outside double quotes or at
// the end of the body; one still inside quotes there is dropped. Between
// tokens the quote flag is always off, so a scan can stop after any token
// and a new one started at Offset() goes on exactly the same way.
class TTagTokens {
 public:
  explicit TTagTokens(StringView body, std::size_t from = 0) : fBody(body), fStart(from), fPos(from) {}

  bool Next(StringView& token) {
    bool inQuote = false;
    const std::size_t n = fBody.size();
    while (fPos < n) {
      const char16_t c = fBody[fPos++];
      if (c == kQuote) inQuote = !inQuote;
      if (inQuote || !(IsTagSeparator(c) || fPos == n)) continue;
      token = TrimmedView(fBody.substr(fStart, fPos - fStart));
      fStart = fPos;
      return true;
    }
    return false;
  }
  std::size_t Offset() const { return fStart; }

 private:
  StringView fBody;
  std::size_t fStart;
  std::size_t fPos;
};

String Quoted(StringView value) {
  String result;
  result.reserve(value.size() + 2);
  result += kQuote;
  result += value;
  result += kQuote;
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// THTMLElement

const TNotifyEvent& THTMLElement::NoNotifyEvent() {
  static const TNotifyEvent none;
  return none;
}

String THTMLElement::GetText() const { return String(); }

void THTMLElement::SetTextValue(const String& /*value*/) { DoChanged(); }

void THTMLElement::DoCreate(TTagObject* AOwner) { fOwner = AOwner; }

void THTMLElement::DoCreateFromText(TTagObject* AOwner, const String& ASource) {
  DoCreate(AOwner);
  fOrignal = ASource;
}

void THTMLElement::DoChanged() {
  if (fOnChanged && *fOnChanged) (*fOnChanged)(this);
}

THTMLElement* THTMLElement::First() const {
  if (fOwner == nullptr || !fOwner->fParts) return nullptr;
  const THTMLElements& items = fOwner->fParts->Subitems;
  return items.Count() > 0 ? items[0] : nullptr;
}

THTMLElement* THTMLElement::Last() const {
  if (fOwner == nullptr || !fOwner->fParts) return nullptr;
  const THTMLElements& items = fOwner->fParts->Subitems;
  return items.Count() > 0 ? items[items.Count() - 1] : nullptr;
}

THTMLElement* THTMLElement::Next() const {
  if (fOwner == nullptr || !fOwner->fParts) return nullptr;
  const THTMLElements& items = fOwner->fParts->Subitems;
  // An element missing from its owner's list (p = -1) gets the first one.
  const int p = items.IndexOf(this);
  return p + 1 <= items.Count() - 1 ? items[p + 1] : nullptr;
}

THTMLElement* THTMLElement::Prev() const {
  if (fOwner == nullptr || !fOwner->fParts) return nullptr;
  const THTMLElements& items = fOwner->fParts->Subitems;
  const int p = items.IndexOf(this);
  return p - 1 >= 0 ? items[p - 1] : nullptr;
}

// ---------------------------------------------------------------------------
// TNormalText

String TNormalText::GetText() const { return fContent ? *fContent : Orignal(); }

std::size_t TNormalText::GetTextLength() const {
  // A descendant may read its text another way; only these two are known.
  if (typeid(*this) != typeid(TNormalText) && typeid(*this) != typeid(TScriptObject)) return GetText().size();
  return fContent ? fContent->size() : Orignal().size();
}

void TNormalText::SetTextValue(const String& value) {
  if (fContent)
    *fContent = value;
  else
    fContent = std::make_unique<String>(value);
  THTMLElement::SetTextValue(value);
}

void TNormalText::DoCreateFromText(TTagObject* AOwner, const String& ASource) {
  THTMLElement::DoCreateFromText(AOwner, ASource);
  // The text is Orignal itself until it is written; no notification.
  fContent.reset();
}

// ---------------------------------------------------------------------------
// TObjectsList

TObjectsList::~TObjectsList() { Clear(); }

int TObjectsList::Add(std::unique_ptr<THTMLElement> item) {
  Changed(Count());
  fItems.push_back(std::move(item));
  return Count() - 1;
}

int TObjectsList::IndexOf(const THTMLElement* item) const {
  for (int i = 0; i < Count(); ++i)
    if (Slot(i).get() == item) return i;
  return -1;
}

std::unique_ptr<THTMLElement> TObjectsList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  Changed(Index);
  std::unique_ptr<THTMLElement> item = std::move(Slot(Index));
  if (Index == 0) {
    ++fHead;
    // The empty slots in front are given back once they are the larger
    // part, so that taking out the first entry stays cheap on average.
    if (fHead == fItems.size()) {
      // An emptied list gives its memory back, as a document's does when
      // it is cleared.
      std::vector<std::unique_ptr<THTMLElement>>().swap(fItems);
      fHead = 0;
    } else if (fHead > fItems.size() / 2) {
      fItems.erase(fItems.begin(), fItems.begin() + static_cast<std::ptrdiff_t>(fHead));
      fHead = 0;
    }
  } else {
    fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(fHead) + Index);
  }
  return item;
}

THTMLElement* TObjectsList::GetObjs(int Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return Slot(Index).get();
}

std::unique_ptr<THTMLElement> TObjectsList::SetObjs(int Index, std::unique_ptr<THTMLElement> Val) {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  Changed(Index);
  std::swap(Slot(Index), Val);
  return Val;
}

void TObjectsList::FreeItem(int Index) {
  if (Index < 0) return;
  if (Index >= Count()) RaiseListIndexError(Index);
  // The entry leaves the list before the object dies, so that nothing can
  // reach a half-destroyed element through the list.
  std::unique_ptr<THTMLElement> item = Delete(Index);
  item.reset();
}

void TObjectsList::RemoveItem(const THTMLElement* Item) {
  const int index = IndexOf(Item);
  if (index >= 0) FreeItem(index);
}

void TObjectsList::Clear() {
  // The count is taken once. An element whose destructor empties the list
  // ends the loop early instead of raising an index error, which from the
  // list's own destructor would end the process.
  const int count = Count();
  for (int i = 0; i < count && Count() > 0; ++i) FreeItem(0);
}

// ---------------------------------------------------------------------------
// THTMLElements

int THTMLElements::Add(THTMLElement* item) {
  fItems.push_back(item);
  return Count() - 1;
}

int THTMLElements::IndexOf(const THTMLElement* item) const {
  for (std::size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i] == item) return static_cast<int>(i);
  return -1;
}

void THTMLElements::Delete(int Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  fItems.erase(fItems.begin() + Index);
}

THTMLElement* THTMLElements::GetElements(int i) const {
  if (i < 0 || i >= Count()) RaiseListIndexError(i);
  return fItems[static_cast<std::size_t>(i)];
}

void THTMLElements::SetElements(int i, THTMLElement* Val) {
  if (i < 0 || i >= Count()) RaiseListIndexError(i);
  fItems[static_cast<std::size_t>(i)] = Val;
}

// ---------------------------------------------------------------------------
// TTagObject: text, lookups, inner text

TTagObject::~TTagObject() = default;

String TTagObject::GetText() const { return TagToText(*this); }

std::size_t TTagObject::GetTextLength() const {
  if (typeid(*this) != typeid(TTagObject)) return GetText().size();
  std::size_t size = TagNameView().size() + 2;
  AnyEntry([&](StringView entry) {
    size += entry.size() + 1;
    return false;
  });
  return size;
}

StringView TagNameOfText(StringView Source) {
  StringView body;
  StringView token;
  if (TagBody(Source, body) && TTagTokens(body).Next(token)) return token;
  return StringView();
}

const String& TTagObject::TagName() const {
  TParts& parts = Parts();
  if (fNameInSource) {
    parts.Name.assign(TagNameOfText(Orignal()));
    fNameInSource = false;
  }
  return parts.Name;
}

StringView TTagObject::TagNameView() const {
  if (fNameInSource) return TagNameOfText(Orignal());
  return fParts ? StringView(fParts->Name) : StringView();
}

void TTagObject::SetTagName(String value) {
  Parts().Name = std::move(value);
  fNameInSource = false;
}

template <class Visit>
bool TTagObject::AnyEntry(Visit&& visit) const {
  if (fParts) {
    const TStringList& properties = fParts->Properties;
    const int count = properties.Count();
    for (int i = 0; i < count; ++i)
      if (visit(StringView(properties[i]))) return true;
  }
  if (fPropertiesPending) {
    StringView body;
    TagBody(Orignal(), body);
    TTagTokens tokens(body);
    StringView token;
    tokens.Next(token);  // the name
    while (tokens.Next(token))
      if (visit(token)) return true;
  }
  return false;
}

void TTagObject::MakeProperties() const {
  TStringList& properties = Parts().Properties;
  if (!fPropertiesPending) return;
  fPropertiesPending = false;
  StringView body;
  TagBody(Orignal(), body);
  TTagTokens tokens(body);
  StringView token;
  tokens.Next(token);  // the name
  while (tokens.Next(token)) properties.Add(String(token));
}

void TTagObject::SetTextValue(const String& value) {
  StringView body;
  if (!TagBody(value, body)) return;
  // Entries are appended behind whatever the list already holds, pending
  // ones included; a second parse into the same object replaces only the
  // name.
  TStringList& properties = Properties();
  TTagTokens tokens(body);
  StringView token;
  if (tokens.Next(token)) {
    String name(token);  // the text may be the name itself
    Parts().Name = std::move(name);
    fNameInSource = false;
    while (tokens.Next(token)) properties.Add(String(token));
  }
  fTagType = TagTypeOfName(TagNameView());
}

void TTagObject::DoCreate(TTagObject* AOwner) {
  // The property list and the sub-item list are made on first use, so
  // neither is made twice whichever factory runs.
  THTMLElement::DoCreate(AOwner);
}

void TTagObject::DoCreateFromText(TTagObject* AOwner, const String& ASource) {
  THTMLElement::DoCreateFromText(AOwner, ASource);
  // The same parse as the text writer, except that the entries stay in
  // Orignal until they are asked for. Whatever DoCreate put into the list
  // stays in front of them, as the writer would have appended behind it.
  StringView body;
  if (!TagBody(Orignal(), body)) return;
  TTagTokens tokens(body);
  StringView token;
  if (tokens.Next(token)) {
    fNameInSource = true;
    fPropertiesPending = tokens.Offset() < body.size();
  }
  fTagType = TagTypeOfName(TagNameView());
}

String TTagObject::ReadString(StringView AName, const String& ADefault) const {
  StringView found;
  const bool any = AnyEntry([&](StringView entry) {
    if (!SameText(EntryName(entry), AName)) return false;
    found = entry;
    return true;
  });
  return any ? UnquoteValue(EntryValue(found)) : ADefault;
}

bool TTagObject::ReadRawValue(StringView AName, String& AValue) const {
  StringView found;
  const bool any = AnyEntry([&](StringView entry) {
    if (!SameText(EntryName(entry), AName)) return false;
    found = entry;
    return true;
  });
  if (any) AValue.assign(EntryValue(found));
  return any;
}

void TTagObject::WriteString(StringView AName, StringView AValue) {
  if (AValue.empty()) {
    RemoveProperty(AName);
    return;
  }
  TStringList& properties = Properties();
  const int index = properties.IndexOfName(AName);
  if (index >= 0) {
    String entry(AName);
    entry += u'=';
    entry += Quoted(Trim(AValue));
    properties.SetStrings(index, std::move(entry));
  } else {
    String entry = Trim(AName);
    entry += u'=';
    entry += Quoted(Trim(AValue));
    properties.Add(std::move(entry));
  }
}

void TTagObject::RemoveProperty(StringView AName) {
  TStringList& properties = Properties();
  const int index = properties.IndexOfName(AName);
  if (index >= 0) properties.Delete(index);
}

bool TTagObject::PropertyExists(StringView AName) const { return Properties().IndexOfName(AName) >= 0; }

bool TTagObject::IsEmpty() const {
  return !AnyEntry([](StringView) { return true; });
}

bool TTagObject::NameIs(StringView ATestName) const { return SameText(TagNameView(), ATestName); }

bool TTagObject::IsEqualTo(const TTagObject& ATag) const {
  return !AnyEntry([&](StringView entry) {
    const StringView name = EntryName(entry);
    return !SameText(ReadString(name, String()), ATag.ReadString(name, String()));
  });
}

bool TTagObject::CompareValue(StringView AName, StringView AValue) const {
  return SameText(ReadString(AName, String()), AValue);
}

namespace {

// Collects the text up to this tag's first closing tag; other tags are
// added as tag text when `withTags` is set. Empty when no closing tag
// follows or the tag belongs to no document.
String CollectInner(const TTagObject& tag, bool withTags) {
  const THTMLObject* document = tag.Document();
  if (document == nullptr) return String();
  const TObjectsList& tags = document->Tags();
  String closing(u"/");
  closing += tag.TagNameView();
  String result;
  // A negative Position is never valid; start at the beginning then rather
  // than raise an index error from a reader.
  const int64_t start = std::max<int64_t>(int64_t{tag.Position()} + 1, 0);
  for (int64_t i = start; i < tags.Count(); ++i) {
    const THTMLElement* element = tags[static_cast<int>(i)];
    if (const auto* text = dynamic_cast<const TNormalText*>(element)) {
      result += text->Text();
    } else if (const auto* other = dynamic_cast<const TTagObject*>(element)) {
      if (other->NameIs(closing)) return result;
      if (withTags) result += TagToText(*other);
    }
  }
  return String();
}

}  // namespace

String TTagObject::innerText() const { return CollectInner(*this, false); }

String TTagObject::innerHTML() const { return CollectInner(*this, true); }

// ---------------------------------------------------------------------------
// TTagObject: typed access

TColor TTagObject::ReadColor(StringView AName, TColor ADefault) const {
  const String s = ReadString(AName, String());
  return s.empty() ? ADefault : HTMLToColor(s);
}

void TTagObject::WriteColor(StringView AName, TColor AValue) {
  if (AValue == clNone)
    RemoveProperty(AName);
  else
    WriteString(AName, ColorToHTML(AValue));
}

int32_t TTagObject::ReadInteger(StringView AName, int32_t ADefault) const {
  const String s = ReadString(AName, String());
  return s.empty() ? ADefault : StrToIntDef(s, ADefault);
}

void TTagObject::WriteInteger(StringView AName, int32_t AValue) { WriteString(AName, IntToStr(AValue)); }

namespace {

int FindFlag(const TStringList& properties, StringView AName) {
  const int count = properties.Count();
  for (int i = 0; i < count; ++i)
    if (SameText(TrimmedView(properties[i]), AName)) return i;
  return -1;
}

}  // namespace

bool TTagObject::ReadBool(StringView AName) const {
  return AnyEntry([&](StringView entry) { return SameText(TrimmedView(entry), AName); });
}

void TTagObject::WriteBool(StringView AName, bool AValue) {
  TStringList& properties = Properties();
  const int index = FindFlag(properties, AName);
  if (AValue) {
    if (index >= 0)
      properties.SetStrings(index, String(AName));
    else
      properties.Add(String(AName));
  } else if (index >= 0) {
    properties.Delete(index);
  }
}

bool TTagObject::ReadBoolean(StringView AName, bool ADefault) const {
  const String s = ReadString(AName, ADefault ? String(u"TRUE") : String(u"FALSE"));
  return UpperCase(s) == u"TRUE";
}

void TTagObject::WriteBoolean(StringView AName, bool AValue) {
  WriteString(AName, AValue ? StringView(u"TRUE") : StringView(u"FALSE"));
}

THTMLValue TTagObject::ReadHTMLValue(StringView AName) const {
  String s = ReadString(AName, String());
  THTMLValue result;
  // A missing or empty value is read as a plain 0.
  if (s.empty()) return result;
  const std::size_t percent = s.find(u'%');
  if (percent != String::npos && percent + 1 == s.size()) {
    result.UnitType = utPercentage;
    s.pop_back();
  } else {
    result.UnitType = utValue;
  }
  result.Value = StrToFloat(s, FormatSettings());
  return result;
}

void TTagObject::WriteHTMLValue(StringView AName, const THTMLValue& AHTMLValue) {
  String s = FloatToStr(AHTMLValue.Value, FormatSettings());
  if (AHTMLValue.UnitType == utPercentage) s += u'%';
  WriteString(AName, s);
}

String TTagObject::ID() const { return ReadString(u"id", String()); }
void TTagObject::SetID(StringView value) { WS(u"id", value); }
String TTagObject::DHTMLClass() const { return ReadString(u"class", String()); }
void TTagObject::SetDHTMLClass(StringView value) { WS(u"class", value); }
String TTagObject::STYLE() const { return ReadString(u"style", String()); }
void TTagObject::SetSTYLE(StringView value) { WS(u"style", value); }

// ---------------------------------------------------------------------------
// Module-level operations

String TagToText(const TTagObject& tag) {
  // Read through the entries where they are, so that writing a loaded
  // document does not build every tag's list.
  const StringView name = tag.TagNameView();
  std::size_t size = name.size() + 2;
  tag.AnyEntry([&](StringView entry) {
    size += entry.size() + 1;
    return false;
  });
  String result;
  result.reserve(size);
  result += u'<';
  result += name;
  tag.AnyEntry([&](StringView entry) {
    result += u' ';
    result += entry;
    return false;
  });
  result += u'>';
  return result;
}

namespace {

constexpr std::array<std::u16string_view, 91> kTagNames = {
    u"A",        u"ABBR",     u"ACRONYM",  u"ADDRESS",  u"APPLET",   u"AREA",       u"B",
    u"BASE",     u"BASEFONT", u"BDO",      u"BIG",      u"BLOCKQUOTE", u"BODY",     u"BR",
    u"BUTTON",   u"CAPTION",  u"CENTER",   u"CITE",     u"CODE",     u"COL",        u"COLGROUP",
    u"DD",       u"DEL",      u"DFN",      u"DIR",      u"DIV",      u"DL",         u"DT",
    u"EM",       u"FIELDSET", u"FONT",     u"FORM",     u"FRAME",    u"FRAMESET",   u"H1",
    u"H2",       u"H3",       u"H4",       u"H5",       u"H6",       u"HEAD",       u"HR",
    u"HTML",     u"I",        u"IFRAME",   u"IMG",      u"INPUT",    u"INS",        u"ISINDEX",
    u"KBD",      u"LABEL",    u"LEGEND",   u"LI",       u"LINK",     u"MAP",        u"MENU",
    u"META",     u"NOFRAMES", u"NOSCRIPT", u"OBJECT",   u"OL",       u"OPTGROUP",   u"OPTION",
    u"P",        u"PARAM",    u"PRE",      u"Q",        u"S",        u"SAMP",       u"SCRIPT",
    u"SELECT",   u"SMALL",    u"SPAN",     u"STRIKE",   u"STRONG",   u"STYLE",      u"SUB",
    u"SUP",      u"TABLE",    u"TBODY",    u"TD",       u"TEXTAREA", u"TFOOT",      u"TH",
    u"THEAD",    u"TITLE",    u"TR",       u"TT",       u"U",        u"UL",         u"VAR",
};
constexpr std::size_t kLongestTagName = 10;  // BLOCKQUOTE
static_assert(kTagNames.size() == hUnknown, "one table name per member before hUnknown");
static_assert(std::is_sorted(kTagNames.begin(), kTagNames.end()) &&
                  std::adjacent_find(kTagNames.begin(), kTagNames.end()) == kTagNames.end(),
              "the lookup searches the names by halves");
static_assert(std::max_element(kTagNames.begin(), kTagNames.end(),
                               [](std::u16string_view a, std::u16string_view b) { return a.size() < b.size(); })
                      ->size() == kLongestTagName,
              "a longer name is no table name");

}  // namespace

THTML4Tags TagTypeOfName(StringView name) {
  if (name.empty()) return hUnknown;
  if (name.front() == u'/') name.remove_prefix(1);
  // Every tag of a load is looked up, so the table is searched by halves:
  // the name upper-cased (a-z only, as the comparison folds) either is one
  // of the sorted, distinct table names or matches none.
  if (name.size() > kLongestTagName) return hUnknown;
  std::array<char16_t, kLongestTagName> upper{};
  for (std::size_t i = 0; i < name.size(); ++i) upper[i] = AsciiUpper(name[i]);
  const std::u16string_view key(upper.data(), name.size());
  const auto found = std::lower_bound(kTagNames.begin(), kTagNames.end(), key);
  if (found == kTagNames.end() || *found != key) return hUnknown;
  return static_cast<THTML4Tags>(found - kTagNames.begin());
}

String UnquoteValue(StringView value) {
  if (value.size() <= 2) return String(value);
  if (value.front() == kQuote) value.remove_prefix(1);
  if (value.back() == kQuote) value.remove_suffix(1);
  return String(value);
}

namespace {

struct NamedColor {
  std::u16string_view name;
  TColor value;  // red in the lowest byte
};

constexpr std::array<NamedColor, 16> kColorNames = {{
    {u"BLACK", 0x000000},
    {u"WHITE", 0xFFFFFF},
    {u"GREEN", 0x008000},
    {u"BLUE", 0xFF0000},
    {u"GRAY", 0x808080},
    {u"RED", 0x0000FF},
    {u"YELLOW", 0x00FFFF},
    {u"OLIVE", 0x008080},
    {u"TEAL", 0x808000},
    {u"AQUA", 0xFFFF00},
    {u"FUCHSIA", 0xFF00FF},
    {u"PURPLE", 0x800080},
    {u"SILVER", 0xC0C0C0},
    {u"MAROON", 0x000080},
    {u"NAVY", 0x800000},
    {u"LIME", 0x00FF00},
}};

constexpr std::u16string_view kHexDigits = u"0123456789ABCDEF";

}  // namespace

TColor HTMLToColor(StringView text) {
  const String s = UpperCase(text);
  if (!s.empty() && s.front() == u'#') {
    const StringView digits = StringView(s).substr(1);
    // Blue pair, green pair, red pair: red ends up in the lowest byte. A
    // character that is no hex digit counts as -1, and so does one missing
    // from a short text; characters after the sixth are not read.
    static constexpr std::array<std::size_t, 6> kOrder = {4, 5, 2, 3, 0, 1};
    TColor value = 0;
    for (const std::size_t i : kOrder) {
      int d = -1;
      if (i < digits.size()) {
        const std::size_t place = kHexDigits.find(digits[i]);
        if (place != StringView::npos) d = static_cast<int>(place);
      }
      value = value * 16 + d;
    }
    return value;
  }
  for (const NamedColor& color : kColorNames)
    if (s == color.name) return color.value;
  return 0;
}

String ColorToHTML(TColor value) {
  const auto bits = static_cast<uint32_t>(value);
  String result(u"#");
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t byte = (bits >> shift) & 0xFFu;
    result += kHexDigits[byte >> 4];
    result += kHexDigits[byte & 0xFu];
  }
  return result;
}

}  // namespace trelmo
