// The journal of the runs and the undo that reads it.
#include "app/Journal.h"

#include <algorithm>

#include <cstring>
#include <iterator>
#include <memory>

#include "app/Id3Layout.h"
#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "platform/ScopeGuard.h"

namespace trelmo {

namespace {

constexpr std::string_view kHeader = "Trelmo-Journal 2";
// The layout before "später"; read, and upgraded when a run appends.
constexpr std::string_view kHeaderVersion1 = "Trelmo-Journal 1";
constexpr size_t kBase64Line = 76;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Hex(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

bool ParseHex(std::string_view text, uint64_t& value) {
  if (text.size() != 16) return false;
  value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return true;
}

bool ParseCount(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// A name in double quotes; a quote, a backslash and control characters are
// written with a backslash, so that any name the system allows comes back.
std::string Quote(const String& name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "\"";
  for (char c : ToUtf8(name)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20) {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// Reads a quoted name at `at`, moving past it.
bool Unquote(std::string_view line, size_t& at, String& name) {
  if (at >= line.size() || line[at] != '"') return false;
  std::string bytes;
  for (++at; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return TryDecodeUtf8(bytes, name);
    }
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (++at >= line.size()) return false;
    if (line[at] == '"' || line[at] == '\\') {
      bytes += line[at];
    } else if (line[at] == 'x' && at + 2 < line.size()) {
      uint64_t value = 0;
      if (!ParseHex("00000000000000" + std::string(line.substr(at + 1, 2)), value)) return false;
      bytes += static_cast<char>(value);
      at += 2;
    } else {
      return false;
    }
  }
  return false;
}

bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// `"name" alt <length> <hash> neu <length> <hash>`, "alt fehlt" for a file
// that was not there, "neu fehlt" for one removed.
bool ParseFileLine(std::string_view line, TJournalFile& file) {
  size_t at = 0;
  if (!Unquote(line, at, file.Name) || file.Name.empty()) return false;
  std::vector<std::string_view> words;
  for (std::string_view rest = line.substr(at); !rest.empty();) {
    if (rest.front() != ' ') return false;
    rest.remove_prefix(1);
    const size_t blank = rest.find(' ');
    words.push_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
  }
  size_t next = 0;
  if (words.size() < 4 || words[next++] != "alt") return false;
  file.OldExisted = words[next] != "fehlt";
  if (!file.OldExisted) {
    ++next;
  } else if (!ParseCount(words[next++], file.OldLength) || !ParseHex(words[next++], file.OldHash)) {
    return false;
  }
  if (words.size() == next + 2 && words[next] == "neu" && words[next + 1] == "fehlt") {
    // A removal: there was a file to remove.
    file.NewExists = false;
    return file.OldExisted;
  }
  return words.size() == next + 3 && words[next] == "neu" && ParseCount(words[next + 1], file.NewLength) &&
         ParseHex(words[next + 2], file.NewHash);
}

String Relative(const String& path, const String& folder) {
  if (path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
  return path;
}

// The two base64 characters of every 12 bits: a group of three bytes is
// written with two lookups instead of four.
struct TBase64Pairs {
  char Pair[4096][2];
  constexpr TBase64Pairs() : Pair() {
    for (int v = 0; v < 4096; ++v) {
      Pair[v][0] = kAlphabet[v >> 6];
      Pair[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr TBase64Pairs kBase64Pairs;

// Writes `bytes` in base64 from `out` on; returns the end.
char* EncodeBase64(std::string_view bytes, char* out) {
  size_t i = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 2 < bytes.size(); i += 3, out += 4) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
    std::memcpy(out, kBase64Pairs.Pair[v >> 12], 2);
    std::memcpy(out + 2, kBase64Pairs.Pair[v & 0xFFF], 2);
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  return out;
}

size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

constexpr size_t kBytesPerLine = kBase64Line / 4 * 3;

// The characters AppendBase64Lines adds for `bytes` bytes.
size_t Base64LinesLength(size_t bytes) {
  return Base64Length(bytes) + 3 * ((bytes + kBytesPerLine - 1) / kBytesPerLine);
}

// The old bytes of a SMIL file as the journal holds them: base64 in lines
// of kBase64Line characters, each indented by two blanks. A line takes
// whole groups of three bytes, so encoding line by line gives the same
// characters as cutting the whole encoding into lines; a journal holds a
// book's worth of SMIL files, so this is done without the whole encoding
// as a string of its own.
void AppendBase64Lines(std::string& text, std::string_view bytes) {
  const size_t start = text.size();
  text.resize(start + Base64LinesLength(bytes.size()));
  char* out = text.data() + start;
  for (size_t at = 0; at < bytes.size(); at += kBytesPerLine) {
    *out++ = ' ';
    *out++ = ' ';
    out = EncodeBase64(bytes.substr(at, kBytesPerLine), out);
    *out++ = '\n';
  }
}

// The first word of a change's line for a file replaced whole.
std::string_view FileChangeWord(TJournalKind kind) {
  switch (kind) {
    case TJournalKind::Tags:
      return "getaggt ";
    case TJournalKind::Cover:
      return "titelbild ";
    default:
      return "wiedergabeliste ";
  }
}

// The lines of one change up to its "ende", as the hash covers them.
std::string ChangeBody(const TJournalChange& change) {
  if (change.Kind != TJournalKind::Rename) {
    const TJournalFile& file = change.File;
    std::string text = std::string(FileChangeWord(change.Kind)) +
                       Quote(file.Name) + " alt " +
                       (file.OldExisted ? std::to_string(file.OldLength) + " " + Hex(file.OldHash) : "fehlt") +
                       " neu " +
                       (file.NewExists ? std::to_string(file.NewLength) + " " + Hex(file.NewHash) : "fehlt") + "\n";
    if (file.OldExisted) AppendBase64Lines(text, file.OldBytes);
    if (change.Kind == TJournalKind::Tags && !file.OldId3v1.empty())
      text += "id3v1 " + Base64Encode(file.OldId3v1) + "\n";
    return text;
  }
  std::string text;
  size_t size = 64;
  for (const TJournalSmil& smil : change.Smil)
    size += 64 + smil.Name.size() * 3 + Base64LinesLength(smil.OldBytes.size());
  text.reserve(size);
  text += change.Renamed ? "umbenannt " : "umgeschrieben ";
  text += Quote(change.OldMp3);
  text += " -> ";
  text += Quote(change.NewMp3);
  text += '\n';
  for (const TJournalSmil& smil : change.Smil) {
    text += "smil ";
    text += Quote(smil.Name);
    if (smil.Later) {
      text += " später\n";
      continue;
    }
    text += " neu ";
    text += std::to_string(smil.NewLength);
    text += ' ';
    text += Hex(smil.NewHash);
    text += '\n';
    AppendBase64Lines(text, smil.OldBytes);
  }
  return text;
}

}  // namespace

uint64_t JournalHash(std::string_view bytes) {
  // FNV-1a: enough to tell the bytes a run left from an edit, not a seal.
  uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Base64Encode(std::string_view bytes) {
  std::string text(Base64Length(bytes.size()), '\0');
  EncodeBase64(bytes, text.data());
  return text;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  uint32_t v = 0;
  int bits = 0;
  int padding = 0;
  size_t symbols = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    if (padding > 0) return false;
    const char* found = std::char_traits<char>::find(kAlphabet, 64, c);
    if (found == nullptr) return false;
    v = (v << 6) | static_cast<uint32_t>(found - kAlphabet);
    bits += 6;
    ++symbols;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return symbols % 4 == 0 && padding <= 2;
}

std::string JournalHeader() {
  return std::string(kHeader) + "\n" +
         "# Die früheren Namen der MP3-Dateien dieses Buches, der frühere Inhalt der\n"
         "# SMIL-Dateien, die früheren ID3-Tags und die frühere Wiedergabeliste.\n"
         "# \"trelmo ncc.html /R\" stellt das Buch damit wieder her.\n";
}

bool StartsAsJournal(std::string_view bytes) {
  // Version 1 journals are still read and undone.
  for (const std::string_view header : {kHeader, kHeaderVersion1}) {
    if (bytes.substr(0, header.size()) != header) continue;
    const std::string_view rest = bytes.substr(header.size());
    return rest.empty() || rest.front() == '\n' || rest.substr(0, 2) == "\r\n";
  }
  return false;
}

TBookJournal ReadBookJournal(TFileSystem& files, const String& path) {
  TBookJournal journal;
  TFileStatus status;
  const TFileRead read = files.ReadOwnFile(path, kJournalSizeLimit, status, journal.Bytes);
  if (read == TFileRead::Missing) return journal;
  journal.Found = true;
  switch (read) {
    case TFileRead::Read:
      if (!StartsAsJournal(journal.Bytes)) {
        journal.Bytes.clear();
        journal.Problem = Format(u"beginnt nicht mit der Zeile \"%s\" und ist kein Journal von Trelmo",
                                 {FromUtf8(std::string(kHeader))});
      }
      break;
    case TFileRead::Link:
      journal.Problem = u"ist eine symbolische Verknüpfung; das Journal muss eine eigene Datei sein";
      break;
    case TFileRead::TooLarge:
      journal.Problem = Format(u"ist größer als %s Bytes, größer als jedes Journal eines Buches",
                               {IntToStr(static_cast<int64_t>(kJournalSizeLimit))});
      break;
    case TFileRead::NotRegular:
      journal.Problem = u"ist keine reguläre Datei";
      break;
    case TFileRead::Missing:
    case TFileRead::Unreadable:
    case TFileRead::OutsideBook: {
      const TFileError error = files.LastError();
      journal.Problem = error.Failed() ? FileErrorCause(error) : String(u"kann nicht gelesen werden");
      break;
    }
  }
  return journal;
}

std::string FormatJournalChange(const TJournalChange& change) {
  std::string text = ChangeBody(change);
  const uint64_t hash = JournalHash(text);
  text += "ende ";
  text += Hex(hash);
  text += '\n';
  return text;
}

std::string FormatJournalRun(const std::vector<TJournalChange>& changes, const std::vector<String>& readOnly) {
  std::string text = "Lauf\n";
  for (const String& name : readOnly) text += "schreibgeschützt " + Quote(name) + "\n";
  for (const TJournalChange& change : changes) {
    text += FormatJournalChange(change);
    if (change.Applied) text += "angewendet\n";
  }
  return text + "Lauf-Ende " + std::to_string(changes.size()) + "\n";
}

namespace {

// Reads a journal line by line. A change is open from its first line to
// its "ende" line; the base64 lines within go to the bytes of the last
// "smil" line, or of the replaced file.
class TJournalParser {
 public:
  explicit TJournalParser(TJournal& journal) : fJournal(journal) {}
  void Read(std::string_view line, int number);
  void End();

 private:
  void FinishSmil();
  void Close(const String& damage);
  void StartRun(int number);
  void ReadOnlyLine(std::string_view line, int number);
  void EndRun(std::string_view line, int number);
  void StartFile(std::string_view line, int number);
  void StartChange(std::string_view line, int number);
  void SmilLine(std::string_view line);
  // The old ID3v1 tag of a "getaggt" change.
  void Id3v1Line(std::string_view line);
  void EndChange(std::string_view line);
  void Unknown(int number);

  TJournal& fJournal;
  bool fInRun = false;
  int fRunLine = 0;
  uint64_t fRunChanges = 0;
  // The change being read, and the text its "ende" hash covers.
  std::unique_ptr<TJournalChange> fOpen;
  std::string fBody;
  std::string fBase64;
  bool fClosedLast = false;
  // The target goes with the change even when the change is damaged:
  // once the change is closed it points nowhere.
  std::string* fBase64Into = nullptr;
};

void TJournalParser::Read(std::string_view line, int number) {
  const bool fileStart =
      StartsWith(line, "getaggt ") || StartsWith(line, "wiedergabeliste ") || StartsWith(line, "titelbild ");
  const bool changeStart = StartsWith(line, "umbenannt ") || StartsWith(line, "umgeschrieben ") || fileStart;
  if (fOpen != nullptr && (changeStart || line == "Lauf" || StartsWith(line, "Lauf-Ende"))) Close(u"bricht ohne \"ende\" ab");
  if (line.empty() || line.front() == '#') return;
  if (line == "Lauf") {
    StartRun(number);
  } else if (!fInRun) {
    fJournal.Damages.push_back({number, u"unbekannte Zeile außerhalb eines Laufs"});
  } else if (StartsWith(line, "schreibgeschützt ") && fOpen == nullptr) {
    ReadOnlyLine(line, number);
  } else if (StartsWith(line, "Lauf-Ende ")) {
    EndRun(line, number);
  } else if (fileStart) {
    StartFile(line, number);
  } else if (changeStart) {
    StartChange(line, number);
  } else if (fOpen != nullptr && fOpen->Kind == TJournalKind::Rename && StartsWith(line, "smil ")) {
    SmilLine(line);
  } else if (fOpen != nullptr && fOpen->Kind == TJournalKind::Tags && StartsWith(line, "id3v1 ")) {
    Id3v1Line(line);
  } else if (fOpen != nullptr && StartsWith(line, "  ") && fBase64Into != nullptr) {
    fBody += std::string(line) + "\n";
    fBase64 += line.substr(2);
  } else if (fOpen != nullptr && StartsWith(line, "ende ")) {
    EndChange(line);
  } else if (line == "angewendet" && fClosedLast) {
    fJournal.Changes.back().Applied = true;
    fClosedLast = false;
  } else {
    Unknown(number);
  }
}

void TJournalParser::End() {
  if (fOpen != nullptr) Close(u"bricht ohne \"ende\" ab");
  if (fInRun) fJournal.Damages.push_back({fRunLine, u"der Lauf bricht ohne \"Lauf-Ende\" ab"});
}

void TJournalParser::FinishSmil() {
  if (fOpen != nullptr && fBase64Into != nullptr && fOpen->Damage.empty() && !Base64Decode(fBase64, *fBase64Into))
    fOpen->Damage = u"ungültige base64-Zeilen";
  fBase64.clear();
  fBase64Into = nullptr;
}

void TJournalParser::Close(const String& damage) {
  FinishSmil();
  if (fOpen->Damage.empty()) fOpen->Damage = damage;
  fOpen->RunLine = fRunLine;
  fJournal.Changes.push_back(std::move(*fOpen));
  fOpen.reset();
  ++fRunChanges;
}

void TJournalParser::StartRun(int number) {
  if (fInRun) fJournal.Damages.push_back({fRunLine, u"der Lauf bricht ohne \"Lauf-Ende\" ab"});
  fInRun = true;
  fRunLine = number;
  fRunChanges = 0;
  fClosedLast = false;
}

void TJournalParser::ReadOnlyLine(std::string_view line, int number) {
  String name;
  size_t at = std::string_view("schreibgeschützt ").size();
  if (Unquote(line, at, name) && at == line.size() && !name.empty())
    fJournal.ReadOnly.push_back(name);
  else
    fJournal.Damages.push_back({number, u"unlesbare Zeile"});
}

void TJournalParser::EndRun(std::string_view line, int number) {
  uint64_t count = 0;
  if (!ParseCount(line.substr(10), count) || count != fRunChanges)
    fJournal.Damages.push_back({number, u"die Zahl der Änderungen des Laufs stimmt nicht"});
  fInRun = false;
  fClosedLast = false;
}

void TJournalParser::StartFile(std::string_view line, int number) {
  fOpen = std::make_unique<TJournalChange>();
  fOpen->Line = number;
  fOpen->Kind = StartsWith(line, "getaggt ")     ? TJournalKind::Tags
                : StartsWith(line, "titelbild ") ? TJournalKind::Cover
                                                 : TJournalKind::Playlist;
  fBody = std::string(line) + "\n";
  // Only a playlist is ever removed.
  if (!ParseFileLine(line.substr(line.find(' ') + 1), fOpen->File) ||
      (!fOpen->File.NewExists && fOpen->Kind != TJournalKind::Playlist))
    fOpen->Damage = u"unlesbare Zeile";
  // The old bytes follow unless the file was not there.
  if (fOpen->File.OldExisted) fBase64Into = &fOpen->File.OldBytes;
  fClosedLast = false;
}

void TJournalParser::StartChange(std::string_view line, int number) {
  fOpen = std::make_unique<TJournalChange>();
  fOpen->Line = number;
  fOpen->Renamed = StartsWith(line, "umbenannt ");
  fBody = std::string(line) + "\n";
  size_t at = line.find(' ') + 1;
  if (!Unquote(line, at, fOpen->OldMp3) || line.substr(at, 4) != " -> " || !Unquote(line, at += 4, fOpen->NewMp3) ||
      at != line.size() || fOpen->OldMp3.empty() || fOpen->NewMp3.empty())
    fOpen->Damage = u"unlesbare Namen";
  fClosedLast = false;
}

void TJournalParser::SmilLine(std::string_view line) {
  FinishSmil();
  fBody += std::string(line) + "\n";
  TJournalSmil smil;
  size_t at = 5;
  const bool named = Unquote(line, at, smil.Name) && !smil.Name.empty();
  const std::string_view rest = named ? line.substr(at) : std::string_view();
  if (named && rest == " später") {
    // Read in either version, so that the undo knows which file the
    // damaged change shares with a later one.
    if (fJournal.Version < 2 && fOpen->Damage.empty()) fOpen->Damage = u"\"später\" in einem Journal der Version 1";
    smil.Later = true;
    fOpen->Smil.push_back(std::move(smil));
    return;
  }
  const size_t blank = rest.rfind(' ');
  if (!named || !StartsWith(rest, " neu ") || blank == std::string_view::npos || blank < 5 ||
      !ParseCount(rest.substr(5, blank - 5), smil.NewLength) || !ParseHex(rest.substr(blank + 1), smil.NewHash))
    fOpen->Damage = u"unlesbare smil-Zeile";
  fOpen->Smil.push_back(std::move(smil));
  fBase64Into = &fOpen->Smil.back().OldBytes;
}

void TJournalParser::Id3v1Line(std::string_view line) {
  // The old ID3v2 tag's lines end here.
  FinishSmil();
  fBody += std::string(line) + "\n";
  std::string& tag = fOpen->File.OldId3v1;
  const bool twice = !tag.empty();
  if ((twice || !Base64Decode(line.substr(6), tag) || tag.size() != kId3v1Size || tag.compare(0, 3, "TAG") != 0) &&
      fOpen->Damage.empty())
    fOpen->Damage = u"unlesbare id3v1-Zeile";
}

void TJournalParser::EndChange(std::string_view line) {
  uint64_t hash = 0;
  const bool intact = ParseHex(line.substr(5), hash) && hash == JournalHash(fBody);
  Close(intact ? String() : u"die Prüfsumme stimmt nicht (von Hand geändert?)");
  fClosedLast = true;
}

void TJournalParser::Unknown(int number) {
  if (fOpen != nullptr)
    fOpen->Damage = u"unbekannte Zeile " + IntToStr(number);
  else
    fJournal.Damages.push_back({number, u"unbekannte Zeile"});
}

// The lines without their line breaks ("\n" or "\r\n").
std::vector<std::string_view> JournalLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

TJournal ParseJournal(std::string_view bytes) {
  TJournal journal;
  const std::vector<std::string_view> lines = JournalLines(bytes);
  if (lines.empty() || (lines.front() != kHeader && lines.front() != kHeaderVersion1)) return journal;
  journal.HeaderFound = true;
  journal.Version = lines.front() == kHeader ? 2 : 1;
  TJournalParser parser(journal);
  for (size_t i = 1; i < lines.size(); ++i) parser.Read(lines[i], static_cast<int>(i) + 1);
  parser.End();
  return journal;
}

bool JournalChangeOf(const TPlannedSection& section, const String& folder, TJournalChange& change) {
  const TRenamePlan& plan = section.Rename;
  change = TJournalChange();
  change.OldMp3 = Relative(section.Mp3Path, folder);
  change.NewMp3 = Relative(plan.NewPath, folder);
  change.Renamed = plan.NeedsRename;
  for (const TSmilEdit& edit : plan.Edits) {
    if (edit.Merged) {
      change.Smil.push_back({Relative(edit.Path, folder), {}, 0, 0, true});
      continue;
    }
    // A holder stays even when the part gives the file back its old text:
    // the merged edits before it point here.
    if (edit.NewBytes == edit.OldBytes && !edit.HoldsMerged) continue;
    change.Smil.push_back({Relative(edit.Path, folder), edit.OldBytes, edit.NewBytes.size(), JournalHash(edit.NewBytes)});
  }
  return change.Renamed || !change.Smil.empty();
}

// ---------------------------------------------------------------------------
// The journal of one run

// The run's part as FormatJournalRun writes it, from the changes' lines
// formatted once: the journal is written whole twice per part of the
// plan, and its SMIL bytes in base64 are most of a run's output.
std::string TJournalWriter::Text() const {
  constexpr std::string_view kApplied = "angewendet\n";
  size_t size = fBefore.size() + 64;
  for (const String& name : fReadOnly) size += 32 + name.size() * 3;
  for (const TChangeText& change : fApplied) size += change.Lines.size() + kApplied.size();
  for (const TChangeText& change : fPending) size += change.Lines.size() + kApplied.size();
  std::string text;
  text.reserve(size);
  text += fBefore;
  text += "Lauf\n";
  for (const String& name : fReadOnly) {
    text += "schreibgeschützt ";
    text += Quote(name);
    text += '\n';
  }
  for (const std::vector<TChangeText>* part : {&fApplied, &fPending}) {
    for (const TChangeText& change : *part) {
      text += change.Lines;
      if (change.Applied) text += kApplied;
    }
  }
  text += "Lauf-Ende ";
  text += std::to_string(fApplied.size() + fPending.size());
  text += '\n';
  return text;
}

void TJournalWriter::Write() {
  WriteJournalText(fFiles, fFolder, Text());
  fWritten = true;
}

void TJournalWriter::Begin(std::vector<TJournalChange> changes) {
  fPending.clear();
  fPending.reserve(changes.size());
  for (const TJournalChange& change : changes) Add(change);
  Begin();
}

void TJournalWriter::Load(TBookJournal journal) {
  fLoaded = true;
  fExisted = journal.Found;
  if (journal.Found) {
    fBefore = std::move(journal.Bytes);
    if (!fBefore.empty() && fBefore.back() != '\n') fBefore += '\n';
    // A version 1 journal is a version 2 journal without "später".
    if (fBefore.compare(0, kHeaderVersion1.size(), kHeaderVersion1) == 0 &&
        (fBefore[kHeaderVersion1.size()] == '\n' || fBefore[kHeaderVersion1.size()] == '\r'))
      fBefore.replace(0, kHeaderVersion1.size(), kHeader);
  } else {
    fBefore = JournalHeader();
  }
}

void TJournalWriter::Add(const TJournalChange& change) {
  fPending.push_back({FormatJournalChange(change), change.Applied});
}

void TJournalWriter::Begin() {
  if (!fLoaded) {
    // A later run appends its part to what the journal holds; a file
    // there that is no journal is never appended to or written through.
    TBookJournal journal = ReadBookJournal(fFiles, fFolder + String(kJournalName));
    if (!journal.Problem.empty()) throw EReadError(journal.Problem);
    Load(std::move(journal));
  }
  Write();
  fPendingOnDisk = true;
}

void TJournalWriter::MarkApplied() {
  for (TChangeText& change : fPending) change.Applied = true;
  fApplied.insert(fApplied.end(), std::make_move_iterator(fPending.begin()), std::make_move_iterator(fPending.end()));
  fPending.clear();
  // The mark only informs: the undo looks at the files themselves, so a
  // mark that cannot be written loses nothing.
  try {
    Write();
    fPendingOnDisk = false;
  } catch (const Exception&) {
  }
}

void TJournalWriter::MarkApplied(const std::vector<bool>& made) {
  std::vector<TChangeText> kept;
  for (size_t i = 0; i < fPending.size(); ++i)
    if (i < made.size() && made[i]) kept.push_back(std::move(fPending[i]));
  fPending = std::move(kept);
  MarkApplied();
}

void TJournalWriter::Drop() { fPending.clear(); }

void TJournalWriter::MadeWritable(const String& path) {
  const String name = Relative(path, fFolder);
  for (const String& known : fReadOnly)
    if (known == name) return;
  fReadOnly.push_back(name);
}

void TJournalWriter::Finish() {
  if (!fPendingOnDisk) return;
  fPending.clear();
  try {
    // Permissions the run gave stay journaled, for /R to take back.
    if (fApplied.empty() && fReadOnly.empty() && !fExisted) {
      const String path = fFolder + String(kJournalName);
      // Gone is gone; a failed flush only leaves that less sure on disk.
      if (!fFiles.DeleteFile(path).Failed()) (void)fFiles.FlushDirectory(fFolder);
    } else {
      Write();
    }
  } catch (const Exception&) {
    // Changes the journal names but the run did not make are recognised
    // by the undo as never made.
  }
}

// Written where no one sees it, flushed, named over the old journal and
// the folder flushed: the journal is whole, old or new, at every moment.
void WriteJournalText(TFileSystem& files, const String& folder, std::string_view text) {
  const String path = folder + String(kJournalName);
  std::unique_ptr<TFileSystem::TPreparedFile> prepared = files.PrepareReplacement(path, text);
  std::vector<TFileSystem::TPreparedFile*> all{prepared.get()};
  TFileError error = files.FlushPrepared(all).front();
  if (!error.Failed()) error = files.CommitReplacement(*prepared);
  if (error.Failed()) RaiseInOutError(error);
  // Named over already: the journal is whole, old or new, either way.
  (void)files.FlushCommitted(all);
}

size_t FirstPendingChange(const TJournal& journal) {
  const std::vector<TJournalChange>& changes = journal.Changes;
  // What cannot be read is left to the undo, which refuses it with its
  // line; a guess at where a damaged part ends could cut a good one.
  if (!journal.HeaderFound || !journal.Damages.empty() || changes.empty()) return changes.size();
  const int lastRun = changes.back().RunLine;
  size_t first = changes.size();
  while (first > 0 && changes[first - 1].RunLine == lastRun && !changes[first - 1].Applied) {
    if (!changes[first - 1].Damage.empty()) return changes.size();
    --first;
  }
  return first;
}

std::string WithoutPendingChanges(std::string_view bytes, const TJournal& journal, size_t first) {
  const std::vector<TJournalChange>& changes = journal.Changes;
  if (first >= changes.size()) return std::string(bytes);
  const int runLine = changes[first].RunLine;
  size_t kept = 0;
  for (size_t i = 0; i < first; ++i) kept += changes[i].RunLine == runLine ? 1 : 0;
  // Byte offsets of the run's first line and of the first pending change.
  auto lineStart = [bytes](int line) {
    size_t at = 0;
    for (int k = 1; k < line && at < bytes.size(); ++k) {
      const size_t end = bytes.find('\n', at);
      at = end == std::string_view::npos ? bytes.size() : end + 1;
    }
    return at;
  };
  const size_t runStart = lineStart(runLine);
  const size_t cut = lineStart(changes[first].Line);
  // A run left without changes goes whole, unless it names files it made
  // writable: the undo protects them again from those lines.
  if (kept == 0 && bytes.substr(runStart, cut - runStart).find("schreibgeschützt ") == std::string_view::npos)
    return std::string(bytes.substr(0, runStart));
  std::string text(bytes.substr(0, cut));
  text += "Lauf-Ende " + std::to_string(kept) + "\n";
  return text;
}

bool IsTemporaryFileName(StringView name) {
  static constexpr StringView kMark = u".trelmo-tmp.";
  const size_t mark = name.rfind(kMark);
  if (name.size() < 2 || name[0] != u'.' || mark == StringView::npos || mark < 2) return false;
  const StringView suffix = name.substr(mark + kMark.size());
  if (suffix.empty() || suffix.size() > 6) return false;
  return std::all_of(suffix.begin(), suffix.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  });
}

TTemporaryFiles RemoveTemporaryFiles(TFileSystem& files, const String& directory, bool preview) {
  TTemporaryFiles result;
  for (const String& name : files.ListFiles(directory)) {
    if (!IsTemporaryFileName(name)) continue;
    TFileError error = preview ? TFileError() : files.DeleteFile(directory + name);
    if (error.Failed())
      result.Left.push_back(std::move(error));
    else
      ++result.Removed;
  }
  // Gone is gone; a failed flush only leaves that less sure on disk.
  if (!preview && result.Removed > 0) (void)files.FlushDirectory(directory);
  return result;
}

}  // namespace trelmo
