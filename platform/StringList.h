// The string list: an ordered list of lines, also read as "name=value"
// entries, with the text-file rules of the run-time library (byte-order
// marks, the per-file code page, CR/LF handling, NUL ends the text).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Strings.h"

namespace trelmo {

class TFileSystem;
TFileSystem& DefaultFileSystem();

enum class TTextEncoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

class TStringList {
 public:
  int Count() const { return fCut ? static_cast<int>(fItems.size()) : TextLineCount(); }
  // Indexed access; an index outside 0..Count-1 raises EListError.
  const String& Strings(int index) const;
  void SetStrings(int index, String value);
  const String& operator[](int index) const { return Strings(index); }

  int Add(String value);
  void Insert(int index, String value);
  void Delete(int index);
  void Clear();

  // Lines joined with CR LF, CR LF after the last one too; "" when empty.
  String Text() const;
  // The same text without a copy. The view stays valid until the list is
  // next changed, loaded or destroyed; the list keeps the text until then.
  StringView TextView() const;
  // Cut at CR LF, lone CR and lone LF; a final break gives no empty last
  // line; a NUL ends the text.
  void SetText(StringView text);

  String CommaText() const;
  void SetCommaText(StringView text);

  // Case-insensitive (locale-aware) search of a whole entry; -1 if absent.
  int IndexOf(StringView value) const;
  // First entry whose text before its first "=" equals `name` (locale-aware,
  // case ignored); entries without "=" never match; -1 if absent.
  int IndexOfName(StringView name) const;
  String Names(int index) const;           // text before the first "="
  String ValueFromIndex(int index) const;  // text after the first "="
  String Values(StringView name) const;    // "" when absent

  // Whole-file load: mark -> UTF-8 / UTF-16 LE / UTF-16 BE, otherwise the
  // per-file code page. Raises EFOpenError (unreadable, not a regular file)
  // or EEncodingError (invalid UTF-8 after a UTF-8 mark); the list is
  // unchanged then. The file is read through `fileSystem`.
  void LoadFromFile(const String& fileName, TFileSystem& fileSystem = DefaultFileSystem());
  // The same decoding from bytes already in memory.
  void LoadFromBytes(std::string_view bytes);
  // Creates the file anew with the remembered encoding and mark. Raises
  // EEncodingError before anything is written when a character cannot be
  // represented, EFCreateError when the file cannot be created.
  void SaveToFile(const String& fileName, TFileSystem& fileSystem = DefaultFileSystem()) const;
  // The bytes SaveToFile would write (mark included).
  std::string SaveToBytes() const;
  // True when every character of `text` survives the remembered encoding.
  bool CanEncode(StringView text) const;

  TTextEncoding Encoding() const { return fEncoding; }
  bool HasByteOrderMark() const { return fByteOrderMark; }
  void SetEncoding(TTextEncoding encoding, bool byteOrderMark) {
    fEncoding = encoding;
    fByteOrderMark = byteOrderMark;
  }

 private:
  // A whole-text load keeps the text as it is joined and cuts it into lines
  // only when a line is first asked for: a document parsed from the list, a
  // save or a search of the text then never pays for a string per line.
  // fCut: fItems holds the lines. fJoined: fText holds their joined text.
  // At least one is set; while the lines are not cut, fText holds only
  // whole lines each ending in CR LF, with no other CR, LF or NUL.
  const std::vector<String>& Lines() const {
    if (!fCut) CutText();
    return fItems;
  }
  void CutText() const;
  // Before a change of the lines: cuts them if that is still to do, and
  // lets the joined text go, which would no longer match them.
  void DropText();
  void KeepText(String joined);
  int TextLineCount() const;
  String JoinLines() const;

  mutable std::vector<String> fItems;
  mutable String fText;
  mutable int fTextLines = -1;  // lines in fText while not cut; -1 until counted
  mutable bool fCut = true;
  mutable bool fJoined = true;  // an empty list's text is ""
  TTextEncoding fEncoding = TTextEncoding::Utf8;
  bool fByteOrderMark = false;
};

// A text file as one text: what TStringList::LoadFromFile followed by Text
// gives (decoded by mark or per-file code page, cut at a NUL, every line
// break as CR LF, CR LF after the last line), with the same errors, but
// without the list of lines in between.
struct TTextFile {
  String Text;
  TTextEncoding Encoding = TTextEncoding::Utf8;
  bool ByteOrderMark = false;
};
TTextFile LoadTextFile(const String& fileName, TFileSystem& fileSystem = DefaultFileSystem());
// The same from bytes already in memory: what TStringList::LoadFromBytes
// followed by Text gives, with the same errors.
TTextFile LoadTextBytes(std::string_view bytes);
// The bytes a list in `encoding` (with or without its mark) gives from
// SaveToBytes after SetText(text); raises EEncodingError as that does.
// Lets a caller that holds a file as one text write it back without a
// list of lines in between.
std::string SaveTextBytes(StringView text, TTextEncoding encoding, bool byteOrderMark);

// The byte-order mark a file in `encoding` may begin with; empty for
// Windows-1252, which has none.
std::string_view ByteOrderMarkBytes(TTextEncoding encoding);
// Whether `bytes` begin with a byte-order mark, and which encoding it
// names; the mark's length is that of ByteOrderMarkBytes(encoding).
bool FindByteOrderMark(std::string_view bytes, TTextEncoding& encoding);

// Decoding used by the loads, exposed for the document's stream load and for
// tests: the code page a file without a mark is read in, chosen from its
// bytes (valid UTF-8 with non-ASCII -> UTF-8; invalid UTF-8 -> Windows-1252;
// pure ASCII -> the declared charset, default UTF-8).
TTextEncoding DetectAnsiEncoding(std::string_view bytes);
// The bytes of a file held in ASCII bytes alone with the charset it
// declares (the label DetectAnsiEncoding goes by for such a file) made
// "utf-8", every other byte as it was: ASCII bytes are UTF-8 already, and
// so labelled the file can hold any text. Nothing when a byte lies outside
// ASCII or the file declares no charset.
std::optional<std::string> RelabelledAsUtf8(std::string_view bytes);
// Decodes bytes without a mark in `encoding` (Windows-1252 maps every byte;
// UTF-8 is strict and raises EEncodingError).
String DecodeBytes(std::string_view bytes, TTextEncoding encoding);
// Windows-1252 byte -> UTF-16, every byte kept (0x81 -> U+0081 ...).
char16_t Windows1252ToChar(unsigned char byte);
// UTF-16 -> Windows-1252 byte, the inverse of Windows1252ToChar; -1 when
// the code page has no byte for the unit.
int CharToWindows1252(char16_t c);
// Where the first unit of `text` lies that Windows-1252 cannot hold;
// npos when it can hold them all.
size_t FindNonWindows1252(StringView text);

}  // namespace trelmo
