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

// The kind an element is announced as. The tokenizer makes texts (runs of
// text, comments, declarations, the opening line of a comment-hidden
// script), tags (end tags too) and script bodies; etComment and
// etStyleSheet are never announced.
enum TElementType { etNormalText, etTag, etComment, etStyleSheet, etScript };

// Told of every element the tokenizer finishes, on the loading thread,
// inside the load; Sender is the document. The handler must not load the
// same document again.
//
// Appending and announcing: a run of text is appended to Tags first and
// then announced, so it is already in Tags when the handler sees it. Every
// other element (a tag, a comment or declaration, the opening line of a
// comment-hidden script, a script body and its end tag) is announced first
// and appended only after the handler returns. A script body is announced
// and appended before its end tag.
//
// The element's Document: a script body and its end tag have it when they
// are announced; a tag, comment or declaration gets it when it is
// appended, a run of text and a script's opening line at the end of the
// parse call. Every element in Tags has it once the call is over, also one
// the caller put into Tags before the call or a handler during it, and one
// whose Document was set to another by hand.
//
// Lifetime: Continue is true on entry. Left true, the element belongs to
// Tags and lives until the next load or the document's end. Set to false,
// the parse stops at once: no further event comes, Tags is emptied and the
// state word becomes 0, so every element of the load is freed before the
// load returns. The element being announced goes too: if it was not yet
// appended it is freed as soon as the handler returns, with its script
// partner if it has one. A handler keeps no pointer to an element past a
// stop.
using TParseElementCompleteEvent =
    std::function<void(THTMLObject* Sender, TElementType ElementType, THTMLElement* Element, bool& Continue)>;
// Told of a stray angle bracket: AErrorCode 1 and a message such as
// "12: "<" Symbol is ignored" (the position counts from 1 within the
// piece of text handed to the parse call). The bracket stays in the text.
// Setting Continue to false stops the parse as above before the next
// character is read.
using TParseErrorEvent =
    std::function<void(THTMLObject* Sender, int32_t AErrorCode, const String& AErrorMsg, bool& Continue)>;

// Bits of the tokenizer's state word, the value ParseState and the parse
// call hand out between the calls of a load; 0 is outside any tag, script,
// comment or quotation. Bit 5 and bits 7..15 are always 0.
constexpr uint32_t psInTag = 1u << 0;
constexpr uint32_t psInScript = 1u << 1;
constexpr uint32_t psInComment = 1u << 2;
constexpr uint32_t psScriptComment = 1u << 3;
constexpr uint32_t psInQuote = 1u << 4;
constexpr uint32_t psInBlockComment = 1u << 6;
constexpr int psQuoteCharShift = 16;  // bits 16..23: the quote character that opened the quotation
constexpr int psTagStageShift = 24;   // bits 24..31: the TTagStage

// Where inside a tag the tokenizer stands; the values are the ones the
// state word carries. Start and Closed are never asked for: white space
// turns Opened and AfterEquals into AfterBlank, "=" turns AfterBlank into
// AfterEquals, and a quotation opens inside a tag only at AfterEquals.
enum class TTagStage : uint8_t {
  Start = 0,        // no tag read yet
  Opened = 1,       // after the "<" that opened a tag, or a "<" in a script
  Closed = 2,       // after the ">" that closed a tag
  AfterBlank = 3,   // after white space inside a tag
  AfterEquals = 6,  // after a "=" that followed white space
};

// The tokenizer's state word, unpacked: where the parse stands between two
// characters.
struct TParseState {
  bool inTag = false;           // a "<" opened a tag (in a script: no white space since the "<")
  bool inScript = false;        // inside the body of a script
  bool inComment = false;       // a tag holding "!", or a "//" or "/*" comment in a script
  bool scriptComment = false;   // a "<!--" in a script: the next line break ends the opening line
  bool inQuote = false;         // inside a quoted value
  bool inBlockComment = false;  // inside a "/*" comment in a script
  char16_t quoteChar = 0;       // the character that opened the quotation
  TTagStage tagStage = TTagStage::Start;

  static TParseState Unpack(uint32_t word);
  uint32_t Pack() const;
};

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

  // Builds the container-tag list first if it is not yet built, and raises
  // its read error then (see ContainerTags below).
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
  // One parse call: the state machine over one piece of text.
  class TParseRun;

  bool PassesFilter(const THTMLElement* element) const;
  // Forgets what the tokenizer carries between calls: a new load, or a stop.
  void ResetTokenizer();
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
  // THTMLElement::DocumentMoves() when the last parse call ended.
  uint64_t fDocumentMovesSeen = 0;
  String fElementBuffer;
  // Where the search for an end-of-script tag in the element buffer goes on.
  std::size_t fEndTagScanFrom = 0;
  TWordBuffer fWordBuffer;
  char16_t fPrevChar = 0;  // the last character read; 0 before the first
  TTextEncoding fEncoding = TTextEncoding::Utf8;
};

// True when the tokenizer only collects every character of `Text`
// wherever it stands: none is one its state machine acts on, and none is
// a backslash, which decides whether a double quote right after it ends a
// quotation. Replacing `"A"` by `"B"` everywhere in a document, both
// texts inert, then changes only the texts of the elements that hold
// those quotes: every element is made and announced as before, and none
// whose name token holds such a quote can be a named tag (the quote is in
// its name).
bool IsInertText(StringView Text);

// What ScanForTag tells: the tag, no such tag, or that only a load can
// tell.
enum class TTagScan { Found, Absent, Unsure };

// The first tag named `Name` (SameText) that a load of `Text` from its
// start announces with at least `ElementsBefore` elements already made,
// found by plain searches without making an element. Found sets `TagText`
// to that tag's text as the tag element holds it (its Orignal: the text
// between its brackets, a view into `Text`). Absent: the load announces no
// such tag. Unsure: before such a tag the text holds something the scan
// does not follow, and only a load can tell; `TagText` is then untouched.
//
// The scan is sure of a text whose part up to that tag (the whole text
// when there is none) holds only:
//   - outside tags, any code unit but "<" (a stray ">" included);
//   - "<" followed by ">" (which makes nothing), by an ASCII letter, "/"
//     or "?" (a tag), by "!" and then neither "-" nor "[" (a declaration,
//     which becomes a text element), or by the end of the text;
//   - inside a tag, up to its first ">" outside a quotation: tab, line
//     feed, carriage return and every code unit from U+0020 on except "<"
//     and "\", and no "!" but the one that opens a declaration. A quote
//     (double or single) opens a quotation where the tokenizer opens one:
//     when, of the white space and "=" before it in the tag (quotations
//     left out), the last is an "=" and some white space comes before that
//     "="; the same quote ends it. Inside, the same code units as in the
//     tag may stand, ">" and the other quote too;
//   - no quotation in a declaration, and no tag named "script" (the
//     tokenizer reads its body otherwise).
TTagScan ScanForTag(StringView Text, StringView Name, int ElementsBefore, StringView& TagText);

// The process-wide list of container tag names: from "ptags.txt" in the
// current directory when a regular file of that name exists (a link is
// followed; a folder, a FIFO or a device there counts as no file),
// otherwise the 21 built-in names.
//
// Only nesting asks for it, so the file is read when SortTags, ContainerTags
// or IsContainerTag is first called, not when the program starts: a
// program that never nests never reads it, and a broken file there cannot
// keep it from running. That first call raises what the read raises
// (EFOpenError when the file cannot be read, EEncodingError when its bytes
// do not decode); the list then stays unbuilt, SortTags leaves the
// document's nesting as it was, and the next call reads the file again.
//
// The lazy read goes through the process's own file system: the list
// belongs to the process and its current folder, not to a document or a
// book. A caller that wants it from another file system, or wants a broken
// file reported at a moment of its choosing, calls InitContainerTags
// itself first (again only after FreeContainerTags). Not guarded against
// threads: build it before documents are nested on more than one thread.
void InitContainerTags(TFileSystem& FileSystem = DefaultFileSystem());
void FreeContainerTags();
TStringList& ContainerTags();
bool IsContainerTag(StringView Name);

}  // namespace trelmo
