// The HTML element model: elements, the owning and non-owning element
// lists, tag objects with their property entries, and typed property access.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo {

class THTMLElement;
class TTagObject;
class THTMLObject;

using TNotifyEvent = std::function<void(THTMLElement* Sender)>;

// Elements are made only through the factories Create and CreateFromText,
// which run the two construction steps through virtual dispatch, so that the
// most derived class's DoCreate runs first whichever factory is used.
class THTMLElement {
 public:
  virtual ~THTMLElement() = default;
  THTMLElement(const THTMLElement&) = delete;
  THTMLElement& operator=(const THTMLElement&) = delete;

  // A document of tens of megabytes holds millions of elements; they come
  // from a pool of large blocks instead of one heap block each (see
  // HTMLObjs.cpp).
  static void* operator new(std::size_t size);
  static void operator delete(void* memory, std::size_t size) noexcept;

  template <class T>
  static std::unique_ptr<T> Create(TTagObject* AOwner) {
    std::unique_ptr<T> element(new T());
    static_cast<THTMLElement*>(element.get())->DoCreate(AOwner);
    return element;
  }
  template <class T>
  static std::unique_ptr<T> CreateFromText(TTagObject* AOwner, const String& ASource) {
    std::unique_ptr<T> element(new T());
    static_cast<THTMLElement*>(element.get())->DoCreateFromText(AOwner, ASource);
    return element;
  }

  TTagObject* Owner() const { return fOwner; }
  void SetOwner(TTagObject* value) { fOwner = value; }
  // Handlers are rare, so an element without one carries a null pointer
  // instead of a whole std::function.
  const TNotifyEvent& OnChanged() const { return fOnChanged ? *fOnChanged : NoNotifyEvent(); }
  void SetOnChanged(TNotifyEvent value) {
    if (value)
      fOnChanged = std::make_unique<TNotifyEvent>(std::move(value));
    else
      fOnChanged.reset();
  }
  const String& Orignal() const { return fOrignal; }
  int32_t Position() const { return fPosition; }
  void SetPosition(int32_t value) { fPosition = value; }
  THTMLObject* Document() const { return FDocument; }
  void SetDocument(THTMLObject* value) {
    if (FDocument != nullptr && FDocument != value) fDocumentMoves.fetch_add(1, std::memory_order_relaxed);
    FDocument = value;
  }
  // How often an element that had a document was given another (or none),
  // in this process. A document compares it with the figure it saw at the
  // end of its last parse call: only when it moved may an element the list
  // kept unchanged name another document, so only then is the whole list
  // visited again.
  static uint64_t DocumentMoves() { return fDocumentMoves.load(std::memory_order_relaxed); }

  String Text() const { return GetText(); }
  // The length of Text, without building it where the class can tell.
  std::size_t TextLength() const { return GetTextLength(); }
  void SetText(const String& value) { SetTextValue(value); }
  String AsText() const { return GetText(); }
  void SetAsText(const String& value) { SetTextValue(value); }

  // Sibling navigation within the owner's Subitems.
  THTMLElement* First() const;
  THTMLElement* Last() const;
  THTMLElement* Next() const;
  THTMLElement* Prev() const;

 protected:
  THTMLElement() = default;
  // Text reader and writer.
  virtual String GetText() const;
  virtual std::size_t GetTextLength() const { return GetText().size(); }
  virtual void SetTextValue(const String& value);
  // The two construction steps.
  virtual void DoCreate(TTagObject* AOwner);
  virtual void DoCreateFromText(TTagObject* AOwner, const String& ASource);
  void DoChanged();

 private:
  static const TNotifyEvent& NoNotifyEvent();

  // fPosition comes last so that a descendant's small first field can use
  // the padding behind it.
  TTagObject* fOwner = nullptr;
  std::unique_ptr<TNotifyEvent> fOnChanged;
  String fOrignal;
  THTMLObject* FDocument = nullptr;
  static inline std::atomic<uint64_t> fDocumentMoves{0};
  int32_t fPosition = 0;
};

class TNormalText : public THTMLElement {
 protected:
  String GetText() const override;
  std::size_t GetTextLength() const override;
  void SetTextValue(const String& value) override;
  void DoCreateFromText(TTagObject* AOwner, const String& ASource) override;

 private:
  // Until the text is first written, the text is the source text kept in
  // Orignal: a loaded document's text is not held twice, and an unchanged
  // text element carries one pointer instead of a second string.
  std::unique_ptr<String> fContent;
};

// Marks a text element that holds a script body.
class TScriptObject : public TNormalText {};

// Owns its elements; frees them when cleared, freed item by item, or
// destroyed (first to last). Clearing takes the first entry out and frees
// it, as many times as there were entries, so an element being freed still
// finds the entries after it in the list.
class TObjectsList {
 public:
  TObjectsList() = default;
  ~TObjectsList();
  TObjectsList(const TObjectsList&) = delete;
  TObjectsList& operator=(const TObjectsList&) = delete;

  int Count() const { return static_cast<int>(fItems.size() - fHead); }
  int Add(std::unique_ptr<THTMLElement> item);
  int IndexOf(const THTMLElement* item) const;
  // Removes the entry without freeing: ownership goes back to the caller.
  std::unique_ptr<THTMLElement> Delete(int Index);
  THTMLElement* Objects(int Index) const { return GetObjs(Index); }
  THTMLElement* GetObjs(int Index) const;
  // Puts `Val` at `Index`; the element it replaces is handed back, not freed.
  std::unique_ptr<THTMLElement> SetObjs(int Index, std::unique_ptr<THTMLElement> Val);
  THTMLElement* operator[](int Index) const { return GetObjs(Index); }
  void FreeItem(int Index);
  void RemoveItem(const THTMLElement* Item);
  void Clear();
  void Reserve(std::size_t capacity) { fItems.reserve(fHead + capacity); }

  // The lowest index whose entry may differ from the one it held at the
  // last MarkUnchanged (added, replaced, or moved up by a removal); Count()
  // when none does. Lets the document look only at what changed.
  int FirstChanged() const { return std::min(fFirstChanged, Count()); }
  void MarkUnchanged() { fFirstChanged = Count(); }

 private:
  std::unique_ptr<THTMLElement>& Slot(int Index) { return fItems[fHead + static_cast<std::size_t>(Index)]; }
  const std::unique_ptr<THTMLElement>& Slot(int Index) const {
    return fItems[fHead + static_cast<std::size_t>(Index)];
  }
  void Changed(int Index) { fFirstChanged = std::min(fFirstChanged, Index); }

  // The entries are fItems[fHead..]: taking out the first entry only moves
  // fHead, so that clearing n entries one by one stays linear.
  std::vector<std::unique_ptr<THTMLElement>> fItems;
  std::size_t fHead = 0;
  int fFirstChanged = 0;
};

// References only.
class THTMLElements {
 public:
  int Count() const { return static_cast<int>(fItems.size()); }
  int Add(THTMLElement* item);
  int IndexOf(const THTMLElement* item) const;
  void Delete(int Index);
  void Clear() { fItems.clear(); }
  THTMLElement* Elements(int i) const { return GetElements(i); }
  THTMLElement* GetElements(int i) const;
  void SetElements(int i, THTMLElement* Val);
  THTMLElement* operator[](int i) const { return GetElements(i); }

 private:
  std::vector<THTMLElement*> fItems;
};

// The 91 element names of HTML 4.01, alphabetical, then hUnknown.
enum THTML4Tags : uint8_t {
  hA, hABBR, hACRONYM, hADDRESS, hAPPLET, hAREA, hB, hBASE, hBASEFONT, hBDO,
  hBIG, hBLOCKQUOTE, hBODY, hBR, hBUTTON, hCAPTION, hCENTER, hCITE, hCODE,
  hCOL, hCOLGROUP, hDD, hDEL, hDFN, hDIR, hDIV, hDL, hDT, hEM, hFIELDSET,
  hFONT, hFORM, hFRAME, hFRAMESET, hH1, hH2, hH3, hH4, hH5, hH6, hHEAD, hHR,
  hHTML, hI, hIFRAME, hIMG, hINPUT, hINS, hISINDEX, hKBD, hLABEL, hLEGEND,
  hLI, hLINK, hMAP, hMENU, hMETA, hNOFRAMES, hNOSCRIPT, hOBJECT, hOL,
  hOPTGROUP, hOPTION, hP, hPARAM, hPRE, hQ, hS, hSAMP, hSCRIPT, hSELECT,
  hSMALL, hSPAN, hSTRIKE, hSTRONG, hSTYLE, hSUB, hSUP, hTABLE, hTBODY, hTD,
  hTEXTAREA, hTFOOT, hTH, hTHEAD, hTITLE, hTR, hTT, hU, hUL, hVAR, hUnknown
};

using TColor = int32_t;
constexpr TColor clNone = 536870911;  // 0x1FFFFFFF

enum THTMLValueType { utValue, utPercentage };
struct THTMLValue {
  THTMLValueType UnitType = utValue;
  double Value = 0.0;
};

class TTagObject : public THTMLElement {
 public:
  ~TTagObject() override;

  // Made on first use: most tags never hold sub-items.
  THTMLElements& Subitems() const { return Parts().Subitems; }
  const String& TagName() const;
  // The same name without making a string of it.
  StringView TagNameView() const;
  void SetTagName(String value);
  TStringList& Properties() const {
    if (fPropertiesPending || !fParts) MakeProperties();
    return fParts->Properties;
  }
  THTML4Tags TagType() const { return fTagType; }
  void SetTagType(THTML4Tags value) { fTagType = value; }

  String ReadString(StringView AName, const String& ADefault) const;
  // The value of the entry ReadString reads, as written (quotes kept);
  // false when there is none. Leaves the entries where they are read from.
  bool ReadRawValue(StringView AName, String& AValue) const;
  void WriteString(StringView AName, StringView AValue);
  void RemoveProperty(StringView AName);
  bool PropertyExists(StringView AName) const;
  bool IsEmpty() const;
  bool NameIs(StringView ATestName) const;
  bool IsEqualTo(const TTagObject& ATag) const;
  bool CompareValue(StringView AName, StringView AValue) const;
  String innerText() const;
  String innerHTML() const;

  TColor ReadColor(StringView AName, TColor ADefault) const;
  void WriteColor(StringView AName, TColor AValue);
  int32_t ReadInteger(StringView AName, int32_t ADefault) const;
  void WriteInteger(StringView AName, int32_t AValue);
  bool ReadBool(StringView AName) const;
  void WriteBool(StringView AName, bool AValue);
  bool ReadBoolean(StringView AName, bool ADefault) const;
  void WriteBoolean(StringView AName, bool AValue);
  THTMLValue ReadHTMLValue(StringView AName) const;
  void WriteHTMLValue(StringView AName, const THTMLValue& AHTMLValue);

  // Short forms (R/W, type letter, same arguments).
  bool RB(StringView AName) const { return ReadBool(AName); }
  TColor RC(StringView AName, TColor ADefault) const { return ReadColor(AName, ADefault); }
  int32_t RI(StringView AName, int32_t ADefault) const { return ReadInteger(AName, ADefault); }
  String RS(StringView AName, const String& ADefault) const { return ReadString(AName, ADefault); }
  void WB(StringView AName, bool AValue) { WriteBool(AName, AValue); }
  void WC(StringView AName, TColor AValue) { WriteColor(AName, AValue); }
  void WI(StringView AName, int32_t AValue) { WriteInteger(AName, AValue); }
  void WS(StringView AName, StringView AValue) { WriteString(AName, AValue); }

  String ID() const;
  void SetID(StringView value);
  String DHTMLClass() const;
  void SetDHTMLClass(StringView value);
  String STYLE() const;
  void SetSTYLE(StringView value);

 protected:
  String GetText() const override;
  std::size_t GetTextLength() const override;
  void SetTextValue(const String& value) override;
  void DoCreate(TTagObject* AOwner) override;
  void DoCreateFromText(TTagObject* AOwner, const String& ASource) override;

 private:
  friend class THTMLElement;  // navigation reads the sub-items without making them
  friend String TagToText(const TTagObject& tag);

  // What a tag needs only once it is changed, nested or asked for its
  // lists: one allocation, made on first use.
  struct TParts {
    THTMLElements Subitems;
    String Name;  // the name unless it is still read from Orignal
    TStringList Properties;
  };
  TParts& Parts() const {
    if (!fParts) fParts = std::make_unique<TParts>();
    return *fParts;
  }
  // Builds the property list, appending the entries of Orignal that are
  // still pending.
  void MakeProperties() const;
  // Calls `visit` with every entry in list order, pending ones included,
  // without building the list; stops when `visit` returns true.
  template <class Visit>
  bool AnyEntry(Visit&& visit) const;

  // A document holds millions of tags, so every byte here counts. A loaded
  // tag keeps nothing but its source (Orignal): the name is read from there
  // until it is asked for as a string or changed, and the entries stay
  // there (pending) until something asks for the list; the readers that
  // only look (ReadString, the tag text) read them in place. The three
  // small fields sit in the padding behind the element's fields. The parts
  // are mutable because the const accessors hand them out for change: the
  // nesting step fills Subitems through Owner links.
  THTML4Tags fTagType = hA;
  mutable bool fPropertiesPending = false;
  mutable bool fNameInSource = false;
  mutable std::unique_ptr<TParts> fParts;
};

String TagToText(const TTagObject& tag);
// The name token of a tag text as the parse finds it, a view into `Source`;
// empty when there is none. A tag made from `Source` (CreateFromText) has
// this name until it is renamed.
StringView TagNameOfText(StringView Source);
THTML4Tags TagTypeOfName(StringView name);
String UnquoteValue(StringView value);
TColor HTMLToColor(StringView text);
String ColorToHTML(TColor value);

}  // namespace trelmo
