// The HTML document: the tokenizer that cuts text into elements, loading and
// saving, navigation under a tag-name filter, and nesting under container
// tags.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "html/HTMLObjs.h"
#include "platform/StringList.h"
#include "platform/Streams.h"
#include "platform/Strings.h"

namespace trelmo {

enum TElementType { etNormalText, etTag, etComment, etStyleSheet, etScript };

using TParseElementCompleteEvent =
    std::function<void(THTMLObject* Sender, TElementType ElementType, THTMLElement* Element, bool& Continue)>;
using TParseErrorEvent =
    std::function<void(THTMLObject* Sender, int32_t AErrorCode, const String& AErrorMsg, bool& Continue)>;

// Bits of the tokenizer's state word.
constexpr uint32_t psInTag = 1u << 0;
constexpr uint32_t psInScript = 1u << 1;
constexpr uint32_t psInComment = 1u << 2;
constexpr uint32_t psScriptComment = 1u << 3;
constexpr uint32_t psInQuote = 1u << 4;
constexpr uint32_t psInBlockComment = 1u << 6;
constexpr int psQuoteCharShift = 16;  // bits 16..23
constexpr int psTagStageShift = 24;   // bits 24..31

class THTMLObject {
 public:
  THTMLObject();
  virtual ~THTMLObject();
  THTMLObject(const THTMLObject&) = delete;
  THTMLObject& operator=(const THTMLObject&) = delete;

  TObjectsList& Tags() { return fTags; }
  const TObjectsList& Tags() const { return fTags; }
  THTMLElements& FirstLevelTags() { return fFirstLevelTags; }
  int32_t Current() const { return fCurrent; }
  void SetCurrent(int32_t Value);
  const String& TagName() const { return fTagName; }
  void SetTagName(String value) { fTagName = std::move(value); }
  uint32_t Position() const { return fPosition; }
  const TParseElementCompleteEvent& OnElementComplete() const { return FOnElementComplete; }
  void SetOnElementComplete(TParseElementCompleteEvent value) { FOnElementComplete = std::move(value); }
  const TParseErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TParseErrorEvent value) { FOnError = std::move(value); }

  // Called by every load after parsing; does nothing here.
  virtual void AfterLoad() {}

  void LoadFromStrings(const TStringList& Strings);
  void SaveToStrings(TStringList& Strings) const;
  // Through `FileSystem`; the process's own by default.
  void LoadFromFile(const String& Filename, TFileSystem& FileSystem = DefaultFileSystem());
  void SaveToFile(const String& Filename, TFileSystem& FileSystem = DefaultFileSystem()) const;
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  String Text() const;
  void SetText(const String& value);

  TTagObject* Next();
  TTagObject* Prev();
  THTMLElement* First();
  THTMLElement* Last();
  TTagObject* GetTagByname(StringView AName);
  TTagObject* TagByName(StringView AName) { return GetTagByname(AName); }

  void SortTags();

  // The tokenizer's state word as the last parse call left it.
  uint32_t ParseState() const { return fParseState; }

  // The byte encoding of the last file or stream load, used again by
  // SaveToStream and SaveToFile (UTF-8 for a document never loaded from
  // bytes).
  TTextEncoding Encoding() const { return fEncoding; }
  void SetEncoding(TTextEncoding value) { fEncoding = value; }

 protected:
  // Parses one piece of a text, going on from the carried state.
  void ParseText(StringView Text, uint32_t& State);
  // Empties Tags and resets the tokenizer for a new load.
  void BeginLoad();
  // A load of one whole text: one parse call, then AfterLoad.
  void LoadWhole(StringView text);

 private:
  bool PassesFilter(const THTMLElement* element) const;
  void StopParse(uint32_t& State);
  // Raises EEncodingError when the document's encoding cannot hold a
  // character of its text.
  void CheckEncodable() const;
  void ClearElementBuffer() {
    fElementBuffer.clear();
    fEndTagScanFrom = 0;
  }
  bool ElementBufferHoldsScriptEnd();

  // What the tokenizer needs to know of the text since the last white
  // space or "<": whether, trimmed, it is exactly "<!--" or "<!---". Only
  // that much is kept, so that a long run without white space costs no
  // memory here.
  struct TWordBuffer {
    char16_t core[5] = {};
    uint8_t length = 0;
    bool trailing = false;  // a code up to U+0020 followed the core
    bool overflow = false;  // the trimmed word can no longer be either
    void Clear() { *this = TWordBuffer(); }
    void Append(char16_t c);
    bool IsScriptCommentOpener() const;
  };

  TObjectsList fTags;
  THTMLElements fFirstLevelTags;
  int32_t fCurrent = 0;
  String fTagName;
  String fScript;
  uint32_t fPosition = 0;
  TParseElementCompleteEvent FOnElementComplete;
  TParseErrorEvent FOnError;
  // Tokenizer state carried between the calls of one load.
  uint32_t fParseState = 0;
  String fElementBuffer;
  // Where the search for an end-of-script tag in the element buffer goes on.
  std::size_t fEndTagScanFrom = 0;
  TWordBuffer fWordBuffer;
  char16_t fPrevChar = 0;
  bool fHasPrevChar = false;
  TTextEncoding fEncoding = TTextEncoding::Utf8;
};

// The process-wide list of container tag names: from "ptags.txt" in the
// current directory when it exists, otherwise the 21 built-in names.
// InitContainerTags runs at program start (again only after
// FreeContainerTags); IsContainerTag builds it on first use otherwise.
// Reads "ptags.txt" of the current folder through `FileSystem` when there
// is one.
void InitContainerTags(TFileSystem& FileSystem = DefaultFileSystem());
void FreeContainerTags();
TStringList& ContainerTags();
bool IsContainerTag(StringView Name);

}  // namespace trelmo
