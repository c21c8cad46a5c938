// Whole books through the renamer, on the in-memory file system, with one
// file operation made to fail or the run stopped as by a power cut, and the
// book's promises checked afterwards:
// - every quoted name of a SMIL file that reached a recording still reaches
//   it; no recording is lost or copied (identity and content); no SMIL file
//   is damaged or changes its encoding; no temporary file is left;
// - nothing outside the book's folder changes;
// - the summary counts the failures it reported, and at least every
//   recording that got another name;
// - after a fault or a stop a second run completes the work (it fails no
//   entry when an undisturbed run fails none), and then a run more changes
//   no name and no byte.
//
// The input is either a book written out file by file (the seeds of real
// books, see ReadWrittenBook) or, for anything else, choices that build a
// book: sections, titles, SMIL files in every encoding and quoting, MP3
// files present, missing, shared and already named after titles, symbolic
// links into the book and out of it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/Trelmo.h"
#include "common/BookCheck.h"
#include "common/FaultFileSystem.h"
#include "common/MemoryFileSystem.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace {

using namespace trelmo;
using test::TFault;
using test::TFaultFileSystem;
using test::TMemoryFileSystem;
using test::EndsWithNoCase;
using test::TRecordingConsole;

const String kBookDir = u"book/";
const String kNcc = u"book/ncc.html";

[[noreturn]] void Fail(const std::string& message) {
  // File contents go into the message: control bytes are shown as codes.
  std::string shown;
  for (const char c : message) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      shown += code;
    } else {
      shown += c;
    }
  }
  std::fprintf(stderr, "fuzz_book: %s\n", shown.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

// What the fault wrapper throws to stop a run where it stands; no handler
// of the program catches it, so nothing tidies up, as after a power cut.
struct TStopped {};

struct TFileSpec {
  std::string Path;  // UTF-8, relative to the root of the file system
  std::string Bytes;
  uint32_t Permissions = 0100644;
};

struct TBookSpec {
  std::vector<TFileSpec> Files;
  std::vector<std::pair<std::string, std::string>> HardLinks;  // existing, new name
  std::vector<std::pair<std::string, std::string>> Links;      // symbolic: path, target
  // 0: no fault, 1: a failure, 2: a stop before the call, 3: a stop after it.
  int FaultKind = 0;
  TFault Fault;
  bool HardLinksSupported = true;
};

// Files every book lives next to: whatever happens, they must not change.
void AddSurroundings(TBookSpec& spec) {
  spec.Files.push_back({"outside/x.mp3", "MP3 outside x", 0100644});
  spec.Files.push_back({"outside/o.smil",
                        "<smil><body><audio src=\"x.mp3\"/><audio src=\"../book/a.mp3\"/></body></smil>", 0100644});
  spec.Files.push_back({"top.mp3", "MP3 top", 0100444});
  spec.Files.push_back({"book/sub/s.mp3", "MP3 sub s", 0100644});
}

const TFileOperation kOperations[] = {TFileOperation::None,   TFileOperation::Status, TFileOperation::SetAttributes,
                                      TFileOperation::List,   TFileOperation::Read,   TFileOperation::Replace,
                                      TFileOperation::Link,   TFileOperation::Move,   TFileOperation::Delete,
                                      TFileOperation::Write};
const TErrorKind kErrors[] = {TErrorKind::NotFound,     TErrorKind::Exists,      TErrorKind::AccessDenied,
                              TErrorKind::InvalidName,  TErrorKind::IsDirectory, TErrorKind::NoSpace,
                              TErrorKind::QuotaExceeded, TErrorKind::ReadOnly,   TErrorKind::Busy,
                              TErrorKind::IoError,      TErrorKind::NoHardLinks, TErrorKind::CrossDevice,
                              TErrorKind::NotSupported, TErrorKind::NotImplemented};

void SetFault(TBookSpec& spec, int kind, unsigned operation, unsigned error, int64_t occurrence, const String& path) {
  spec.FaultKind = kind & 3;
  spec.Fault.Operation = kOperations[operation % std::size(kOperations)];
  spec.Fault.Occurrence = occurrence < 1 ? 1 : occurrence;
  spec.Fault.Path = path;
  spec.Fault.Code = spec.FaultKind == 1 ? SystemErrorCode(kErrors[error % std::size(kErrors)]) : 0;
}

// --- A book written out ------------------------------------------------------
//
//   TRELMO-BOOK
//   fault <kind> <operation> <error> <occurrence> [<path>]
//   --- <name>
//   <content up to the next line that starts with "--- ">
//
// Names are files of the book's folder; an MP3 file's content is replaced
// by content of its own, so that every recording can be told apart.

const std::string_view kMagic = "TRELMO-BOOK\n";

TBookSpec ReadWrittenBook(std::string_view data) {
  TBookSpec spec;
  data.remove_prefix(kMagic.size());
  if (data.substr(0, 6) == "fault ") {
    const size_t end = data.find('\n');
    const std::string line(data.substr(6, end == std::string_view::npos ? std::string_view::npos : end - 6));
    int kind = 0;
    unsigned operation = 0, error = 0;
    long long occurrence = 1;
    char path[256] = {0};
    if (std::sscanf(line.c_str(), "%d %u %u %lld %255s", &kind, &operation, &error, &occurrence, path) >= 4)
      SetFault(spec, kind, operation, error, occurrence, path[0] ? kBookDir + FromUtf8(path) : String());
    data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
  }
  int mp3 = 0;
  while (data.substr(0, 4) == "--- ") {
    const size_t nameEnd = data.find('\n');
    if (nameEnd == std::string_view::npos) break;
    std::string name(data.substr(4, nameEnd - 4));
    data.remove_prefix(nameEnd + 1);
    size_t next = data.find("\n--- ");
    std::string_view content = data.substr(0, next);
    data.remove_prefix(next == std::string_view::npos ? data.size() : next + 1);
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) continue;
    // A file named ".smil" alone is hidden and no SMIL file to the index,
    // but one to an anchor that names it; no book has one, so none is made.
    if (SameText(FromUtf8(name), u".smil")) continue;
    std::string bytes(content);
    if (EndsWithNoCase(FromUtf8(name), u".mp3")) bytes = "MP3 #" + std::to_string(++mp3) + " " + name;
    spec.Files.push_back({"book/" + name, bytes, 0100644});
  }
  return spec;
}

// --- A book from choices -----------------------------------------------------

// A file name part without delimiters, quotes or NULs (those would make a
// source that names no file of the book at all, which other choices reach).
std::string NamePart(FuzzedDataProvider& in, size_t most) {
  std::string part = in.ConsumeRandomLengthString(most);
  for (char& c : part)
    if (c == '/' || c == '"' || c == '\0' || c == '\\') c = '_';
  return part;
}

std::string TitlePiece(FuzzedDataProvider& in) {
  static const char* const pieces[] = {
      "Kapitel 1", "Vorwort", "\xC3\x9C" "ber dieses Buch", "Gr\xC3\xB6\xC3\x9F" "e aus K\xC3\xB6ln",
      "M&auml;rchen &amp; Sagen", "&#252;ber", "&#x2F;", " ", "\t", "&nbsp;", "\xC2\xA0", "a/b", "Was nun?",
      "CON", "x.", "<b>fett</b>", "1", "Anmerkungen", "&#0;", "&bogus;", "\r\n", "\"zitiert\"", "*?<>|:",
      "Kapitel 1", "ncc.html", "&#128512;", "Ende."};
  const size_t pick = in.ConsumeIntegralInRange<size_t>(0, std::size(pieces));
  if (pick == std::size(pieces)) return in.ConsumeRandomLengthString(12);  // odd bytes
  return pieces[pick];
}

std::string Title(FuzzedDataProvider& in) {
  std::string title;
  const int pieces = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < pieces; ++i) title += TitlePiece(in);
  return title;
}

// Text in an encoding books use; what the encoding cannot hold goes out as
// UTF-8, which makes an odd file of its own.
std::string Encode(const std::string& utf8, int encoding) {
  static const TTextEncoding kinds[] = {TTextEncoding::Utf8, TTextEncoding::Utf8, TTextEncoding::Windows1252,
                                        TTextEncoding::Utf16LE, TTextEncoding::Utf16BE, TTextEncoding::Utf16LE};
  const int e = encoding % 6;
  try {
    return SaveTextBytes(FromUtf8(utf8), kinds[e], e == 1 || e == 3 || e == 4);
  } catch (const Exception&) {
    return utf8;
  }
}

std::string MakeSource(FuzzedDataProvider& in, const std::vector<std::string>& mp3Names,
                       const std::vector<std::string>& smilNames) {
  switch (in.ConsumeIntegralInRange(0, 13)) {
    case 12: return "verweis.mp3";   // a symbolic link, into the book or out of it
    case 13: return "aussen/x.mp3";  // through a linked folder outside the book
    case 0: return "fehlt" + std::to_string(in.ConsumeIntegralInRange(0, 2)) + ".mp3";
    case 1: return "../outside/x.mp3";
    case 2: return "/top.mp3";
    case 3: return "ncc.html";
    case 4: return smilNames.empty() ? "" : smilNames[in.ConsumeIntegralInRange<size_t>(0, smilNames.size() - 1)];
    case 5: return "sub/s.mp3";
    case 6: return NamePart(in, 10);
    case 7: return "";
    default:
      if (mp3Names.empty()) return "a.mp3";
      return mp3Names[in.ConsumeIntegralInRange<size_t>(0, mp3Names.size() - 1)];
  }
}

std::string AudioTag(FuzzedDataProvider& in, const std::string& source, int n) {
  const std::string clip = " clip-begin=\"npt=" + std::to_string(n) + ".000s\" clip-end=\"npt=" +
                           std::to_string(n + 1) + ".000s\" id=\"a" + std::to_string(n) + "\"";
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return "<audio src='" + source + "'" + clip + "/>";
    case 1: return "<audio src=" + source + clip + "/>";
    case 2: return "<audio src=\"" + source + "\"/>";
    case 3: return "<AUDIO SRC = \"" + source + "\"" + clip + ">";
    case 4: return "<audio" + clip + " src=\"" + source + "\" />";
    case 5: return "<audio\r\n  src=\"" + source + "\"\r\n" + clip + "/>";
    default: return "<audio src=\"" + source + "\"" + clip + " />";
  }
}

std::string MakeSmil(FuzzedDataProvider& in, const std::vector<std::string>& mp3Names,
                     const std::vector<std::string>& smilNames, int& encoding) {
  encoding = in.ConsumeIntegralInRange(0, 5);
  const std::string lineBreak = in.ConsumeBool() ? "\r\n" : "\n";
  std::string text;
  if (encoding == 2)
    text += "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + lineBreak;
  else if (in.ConsumeBool())
    text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + lineBreak;
  text += "<smil><head>" + lineBreak + "<meta name=\"title\" content=\"" + Title(in) + "\" />" + lineBreak;
  if (in.ConsumeBool() && !mp3Names.empty())
    text += "<meta name=\"audio\" content=\"" + mp3Names[in.ConsumeIntegralInRange<size_t>(0, mp3Names.size() - 1)] +
            "\" />" + lineBreak;
  text += "</head><body><seq>" + lineBreak;
  const int clips = in.ConsumeIntegralInRange(0, 4);
  for (int n = 1; n <= clips; ++n) {
    const std::string source = MakeSource(in, mp3Names, smilNames);
    text += "<par endsync=\"last\" id=\"p" + std::to_string(n) + "\"><text src=\"ncc.html#h" + std::to_string(n) +
            "\" id=\"t" + std::to_string(n) + "\"/>" + lineBreak + AudioTag(in, source, n) + "</par>" + lineBreak;
    if (in.ConsumeIntegralInRange(0, 7) == 0) text += "<!-- \"" + source + "\" -->" + lineBreak;
  }
  return text + "</seq></body></smil>" + lineBreak;
}

std::string MakeNcc(FuzzedDataProvider& in, const std::vector<std::string>& smilNames) {
  const int encoding = in.ConsumeIntegralInRange(0, 5);
  const char* const charset = encoding == 2 ? "windows-1252" : "utf-8";
  std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + charset + "\"?>\r\n<html><head>\r\n" +
                     "<meta http-equiv=\"Content-type\" content=\"text/html; charset=" + charset + "\" />\r\n" +
                     "<title>Buch</title></head><body>\r\n";
  const int anchors = in.ConsumeIntegralInRange(0, 12);
  for (int n = 1; n <= anchors; ++n) {
    std::string href;
    switch (in.ConsumeIntegralInRange(0, 13)) {
      case 12: href = "verweis.smil#x"; break;
      case 13: href = "aussen/o.smil#x"; break;
      case 0: href = "nichtda.smil#x"; break;
      case 1: href = "../outside/o.smil#x"; break;
      case 2: href = "/book/ncc.html"; break;
      case 3: href = "#nur"; break;
      case 4: href = NamePart(in, 10); break;
      default:
        href = smilNames.empty() ? "a.smil" : smilNames[in.ConsumeIntegralInRange<size_t>(0, smilNames.size() - 1)];
        if (in.ConsumeBool()) href += "#p" + std::to_string(n);
    }
    std::string title = Title(in);
    if (in.ConsumeIntegralInRange(0, 9) == 0) title = "<span>" + title + "</span>";
    const std::string anchor = "<a href=\"" + href + "\">" + title + "</a>";
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0: text += "<span class=\"page-normal\" id=\"page" + std::to_string(n) + "\">" + anchor + "</span>"; break;
      case 1: text += "<span class=\"noteref\" id=\"n" + std::to_string(n) + "\">" + anchor + "</span>"; break;
      case 2: text += "<p>" + anchor + "</p>"; break;
      case 3: text += "<h2 id=\"h" + std::to_string(n) + "\">" + anchor + "</h2>"; break;
      default: text += "<h1 id=\"h" + std::to_string(n) + "\">" + anchor + "</h1>";
    }
    text += "\r\n";
  }
  return Encode(text + "</body></html>\r\n", encoding);
}

TBookSpec MakeBook(FuzzedDataProvider& in) {
  TBookSpec spec;
  // MP3 names first, so that SMIL files can name them; some stay missing.
  std::vector<std::string> mp3Names;
  std::vector<bool> present;
  const int mp3Count = in.ConsumeIntegralInRange(0, 8);
  for (int k = 1; k <= mp3Count; ++k) {
    std::string name;
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0: name = std::to_string(k) + "_Kapitel_1.mp3"; break;             // already a title's name
      case 1: name = "0" + std::to_string(k) + "_Vorwort.mp3"; break;         // with a leading zero
      case 2: name = "1_" + NamePart(in, 8) + ".mp3"; break;                  // colliding numbers
      case 3: name = NamePart(in, 12) + (in.ConsumeBool() ? ".mp3" : ".MP3"); break;
      case 4: name = "Kapitel " + std::to_string(k) + ".mp3"; break;
      default: name = "dtb_000" + std::to_string(k) + ".mp3";
    }
    mp3Names.push_back(name);
    present.push_back(in.ConsumeIntegralInRange(0, 5) != 0);
  }
  std::vector<std::string> smilNames;
  const int smilCount = in.ConsumeIntegralInRange(0, 8);
  for (int k = 1; k <= smilCount; ++k)
    smilNames.push_back(in.ConsumeIntegralInRange(0, 6) == 0 ? "s" + NamePart(in, 8) + ".smil"
                                                             : "dtb_000" + std::to_string(k) + ".smil");
  spec.Files.push_back({"book/ncc.html", MakeNcc(in, smilNames), in.ConsumeIntegralInRange(0, 7) == 0 ? 0100444u : 0100644u});
  for (const std::string& name : smilNames) {
    int encoding = 0;
    std::string bytes = Encode(MakeSmil(in, mp3Names, smilNames, encoding), encoding);
    if (in.ConsumeIntegralInRange(0, 15) == 0) bytes += in.ConsumeRandomLengthString(8);  // odd bytes at the end
    spec.Files.push_back({"book/" + name, bytes, in.ConsumeIntegralInRange(0, 5) == 0 ? 0100444u : 0100644u});
  }
  for (size_t k = 0; k < mp3Names.size(); ++k)
    if (present[k]) spec.Files.push_back({"book/" + mp3Names[k], "MP3 #" + std::to_string(k + 1) + " " + mp3Names[k]});
  // A recording under two names.
  if (!mp3Names.empty() && in.ConsumeIntegralInRange(0, 5) == 0)
    spec.HardLinks.push_back({"book/" + mp3Names[0], "book/zweiter Name.mp3"});
  spec.HardLinksSupported = in.ConsumeIntegralInRange(0, 5) != 0;
  // Symbolic links inside the book and out of it.
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: spec.Links.push_back({"book/verweis.mp3", mp3Names.empty() ? "a.mp3" : mp3Names[0]}); break;
    case 1: spec.Links.push_back({"book/verweis.mp3", "../outside/x.mp3"}); break;
    case 2: spec.Links.push_back({"book/verweis.mp3", "/top.mp3"}); break;
    default: break;
  }
  if (in.ConsumeIntegralInRange(0, 3) == 0) spec.Links.push_back({"book/aussen", "../outside"});
  if (in.ConsumeIntegralInRange(0, 5) == 0)
    spec.Links.push_back({"book/verweis.smil", in.ConsumeBool() ? "../outside/o.smil"
                                                                 : (smilNames.empty() ? "x.smil" : smilNames[0])});

  const int kind = in.ConsumeIntegralInRange(0, 3);
  const unsigned operation = in.ConsumeIntegral<unsigned>();
  const unsigned error = in.ConsumeIntegral<unsigned>();
  const int64_t occurrence = in.ConsumeIntegralInRange<int64_t>(1, 60);
  String path;
  if (!spec.Files.empty() && in.ConsumeBool())
    path = FromUtf8(spec.Files[in.ConsumeIntegralInRange<size_t>(0, spec.Files.size() - 1)].Path);
  SetFault(spec, kind, operation, error, occurrence, path);
  return spec;
}

// --- Running and checking ------------------------------------------------------

void Build(const TBookSpec& spec, TMemoryFileSystem& files) {
  files.AddDirectory(u"book");
  files.AddDirectory(u"book/sub");
  files.AddDirectory(u"outside");
  for (const TFileSpec& file : spec.Files)
    if (!files.Has(FromUtf8(file.Path))) files.AddFile(FromUtf8(file.Path), file.Bytes, file.Permissions);
  // A link the input asks for that cannot be made (its name taken, its
  // file missing) is simply not part of this book.
  for (const auto& [existing, name] : spec.HardLinks) (void)files.CreateHardLink(FromUtf8(existing), FromUtf8(name));
  for (const auto& [path, target] : spec.Links)
    if (!files.PathExists(FromUtf8(path))) files.AddLink(FromUtf8(path), FromUtf8(target));
  files.SetHardLinks(spec.HardLinksSupported);
}

struct TRun {
  std::string Out;
  // The cause lines, which go to standard error.
  std::string Err;
  int KeyWaits = 0;
  int Beeps = 0;
  bool Stopped = false;
  bool Loaded = false;
  long Changed = -1;
  long Failed = -1;
};

long CountAfter(const std::string& out, const std::string& label) {
  const size_t at = out.rfind(label);
  if (at == std::string::npos) Fail("no \"" + label + "\" line in:\n" + out);
  return std::strtol(out.c_str() + at + label.size(), nullptr, 10);
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TRun Run(TFileSystem& files) {
  TRecordingConsole console;
  TRun run;
  try {
    RunRenamer(files, console, TRunOptions{.Book = {kNcc, kBookDir}});
  } catch (const TStopped&) {
    run.Stopped = true;
  } catch (const std::exception& e) {
    Fail(std::string("the run raised ") + e.what() + " after:\n" + console.Out());
  }
  run.Out = console.Out();
  run.Err = console.Err();
  run.KeyWaits = console.KeyWaits();
  run.Beeps = console.Beeps();
  if (run.Stopped) return run;
  run.Loaded = run.Out.find("...OK.") != std::string::npos;
  if (!run.Loaded) {
    // A failing read of the journal refuses the run before it loads
    // anything (the lock fails only as a volume without locks would).
    const bool refused = run.Out.find("kann nicht als Journal dienen, das Buch wird nicht bearbeitet!") != std::string::npos;
    if (!refused && run.Out.find("Es trat ein Fehler beim Laden der Indatei") == std::string::npos)
      Fail("unexpected output:\n" + run.Out);
    return run;
  }
  // Numbers this small have no thousands marks.
  run.Changed = CountAfter(run.Out, "SMIL-Dateien ge\xC3\xA4ndert: ");
  run.Failed = CountAfter(run.Out, "SMIL-Dateien Fehler: ");
  // A problem is told before its part is applied; when applying fails and
  // the part is planned anew, a problem that then reads differently (a
  // later section numbered one lower) is told once more. So every failure
  // is told at least once, and every telling has its beep and key wait.
  const long reported = static_cast<long>(Occurrences(run.Out, "(Taste)..."));
  if (run.Failed > reported || run.KeyWaits != reported || run.Beeps != reported)
    Fail("the summary counts " + std::to_string(run.Failed) + " failures, the run reported " + std::to_string(reported) +
         " (key waits " + std::to_string(run.KeyWaits) + ", beeps " + std::to_string(run.Beeps) + "):\n" + run.Out);
  const bool success = run.Out.find("wurde erfolgreich ge\xC3\xA4ndert!") != std::string::npos;
  if (success != (run.Failed == 0)) Fail("the closing line does not fit the failures:\n" + run.Out);
  return run;
}

// Everything outside the book's folder, and the NCC file, as it stands.
struct TEntryState {
  std::string Bytes;
  uint64_t Inode;
  uint32_t Permissions;
  bool operator==(const TEntryState&) const = default;
};
std::map<String, TEntryState> Surroundings(const TMemoryFileSystem& files) {
  std::map<String, TEntryState> state;
  for (const auto& [path, bytes] : files.Files()) {
    const bool inBook = path.substr(0, kBookDir.size()) == kBookDir &&
                        path.find(u'/', kBookDir.size()) == String::npos;
    if (!inBook || path == kNcc) {
      // The NCC file may be made writable, nothing more.
      const uint32_t permissions = files.Permissions(path);
      state[path] = {bytes, files.Inode(path), path == kNcc ? permissions & ~0222u : permissions};
    }
  }
  return state;
}

// Names and bytes of the whole file system. (A SMIL file saved again with
// the same bytes is a new file on the fake, as on the disk; that is no
// change to the book.)
std::map<String, std::string> Everything(const TMemoryFileSystem& files) { return files.Files(); }

// The files and the start of their text, for the report of a finding.
std::string Listing(const TMemoryFileSystem& files) {
  std::string listing = "files:\n";
  for (const auto& [path, bytes] : files.Files())
    listing += "  " + ToUtf8(path) + " (" + std::to_string(files.Inode(path)) + "): " + bytes.substr(0, 400) + "\n";
  return listing;
}

void ExpectConsistent(const test::TBookSnapshot& before, TMemoryFileSystem& files,
                      const std::map<String, TEntryState>& surroundings, const std::string& when,
                      const std::string& out) {
  const std::vector<std::string> problems = before.Problems(files);
  if (!problems.empty()) {
    std::string all;
    for (const std::string& p : problems) all += "  " + p + "\n";
    Fail(when + ": the book is not consistent:\n" + all + "output:\n" + out + Listing(files));
  }
  const auto now = Surroundings(files);
  for (const auto& [path, state] : surroundings) {
    const auto found = now.find(path);
    if (found == now.end()) Fail(when + ": " + ToUtf8(path) + " is gone; output:\n" + out + Listing(files));
    if (!(found->second == state)) Fail(when + ": " + ToUtf8(path) + " was changed");
  }
  for (const auto& [path, state] : now)
    if (surroundings.count(path) == 0) Fail(when + ": " + ToUtf8(path) + " appeared outside the book");
}

// The names of recordings (by identity) in the book's folder.
std::map<uint64_t, std::set<String>> NamesByRecording(TMemoryFileSystem& files) {
  std::map<uint64_t, std::set<String>> names;
  for (const String& name : files.ListFiles(kBookDir))
    if (!EndsWithNoCase(name, u".smil")) names[files.Inode(kBookDir + name)].insert(name);
  return names;
}

void CheckBook(const TBookSpec& spec) {
  TMemoryFileSystem book;
  Build(spec, book);
  const test::TBookSnapshot before(book, kBookDir);
  const auto surroundings = Surroundings(book);
  const auto namesBefore = NamesByRecording(book);

  TFaultFileSystem faulty(book);
  if (spec.FaultKind != 0) faulty.Add(spec.Fault);
  faulty.SetStop([] { throw TStopped(); }, spec.FaultKind == 3);
  const TRun first = Run(faulty);
  ExpectConsistent(before, book, surroundings, first.Stopped ? "after the stop" : "after the first run", first.Out);

  if (first.Loaded) {
    // Every recording that got another name was an entry of the run.
    long renamed = 0;
    for (const auto& [inode, names] : NamesByRecording(book)) {
      const auto old = namesBefore.find(inode);
      if (old != namesBefore.end() && old->second != names) ++renamed;
    }
    if (renamed > first.Changed + first.Failed)
      Fail(std::to_string(renamed) + " recordings renamed, but the summary counts " + std::to_string(first.Changed) +
           " changed and " + std::to_string(first.Failed) + " failed entries:\n" + first.Out);
    size_t tags = 0;
    // The first file of a name is the one the book has (see Build).
    for (const TFileSpec& file : spec.Files) {
      if (file.Path != ToUtf8(kNcc)) continue;
      tags = Occurrences(file.Bytes, "<");
      break;
    }
    if (static_cast<size_t>(first.Changed + first.Failed) > tags)
      Fail("the summary counts more entries than the NCC file has tags:\n" + first.Out);
  }

  TRun last = first;
  if (spec.FaultKind != 0) {
    // The run again, undisturbed, finishes what the fault or stop left.
    const TRun second = Run(book);
    ExpectConsistent(before, book, surroundings, "after the second run", second.Out);
    TMemoryFileSystem fresh;
    Build(spec, fresh);
    const TRun clean = Run(fresh);
    if (clean.Failed == 0 && second.Failed != 0)
      Fail("an undisturbed run fails no entry, the run after the fault fails " + std::to_string(second.Failed) +
           ":\nfirst:\n" + first.Out + "second:\n" + second.Out);
    last = second;
  }
  if (!last.Loaded) return;
  // A run over a finished book changes no name and no byte.
  const auto finished = Everything(book);
  const TRun again = Run(book);
  if (Everything(book) != finished) {
    std::string diff;
    const auto now = Everything(book);
    for (const auto& [path, state] : finished)
      if (!now.count(path) || now.at(path) != state) diff += "  changed or gone: " + ToUtf8(path) + "\n";
    for (const auto& [path, state] : now)
      if (!finished.count(path)) diff += "  new: " + ToUtf8(path) + "\n";
    Fail("a run over the finished book changed it:\n" + diff + "first run:\n" + first.Out + first.Err +
         "previous run:\n" + last.Out + last.Err + "this run:\n" + again.Out + again.Err + Listing(book));
  }
}

void ShowBook(const TBookSpec& spec) {
  std::string text = "book before the run:\n";
  for (const TFileSpec& file : spec.Files)
    text += "  " + file.Path + " (" + std::to_string(file.Permissions & 0777) + "): " + file.Bytes + "\n";
  for (const auto& [existing, name] : spec.HardLinks) text += "  hard link " + name + " = " + existing + "\n";
  for (const auto& [path, target] : spec.Links) text += "  symbolic link " + path + " -> " + target + "\n";
  if (!spec.HardLinksSupported) text += "  no hard links\n";
  if (spec.FaultKind != 0)
    text += "  fault kind " + std::to_string(spec.FaultKind) + " operation " +
            std::to_string(static_cast<int>(spec.Fault.Operation)) + " occurrence " +
            std::to_string(spec.Fault.Occurrence) + " code " + std::to_string(spec.Fault.Code) + " path " +
            ToUtf8(spec.Fault.Path) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TBookSpec spec;
  if (bytes.substr(0, kMagic.size()) == kMagic) {
    spec = ReadWrittenBook(bytes);
  } else {
    FuzzedDataProvider in(data, size);
    spec = MakeBook(in);
  }
  AddSurroundings(spec);
  // To see what a finding is made of: the book before the run.
  if (std::getenv("TRELMO_FUZZ_SHOW_BOOK") != nullptr) ShowBook(spec);
  CheckBook(spec);
  return 0;
}
