// The program's run and the title renamer.
#include "app/Trelmo.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include "app/BookText.h"
#include "app/Id3Layout.h"
#include "app/Id3Tags.h"
#include "app/PlayerNames.h"
#include "app/Playlist.h"
#include "app/Transliteration.h"
#include "html/HTMLEntities.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/ScopeGuard.h"
#include "platform/StringList.h"
#include "support/LumConst.h"
#include "support/LumKonsole.h"
#include "support/LumParameter.h"

namespace trelmo {

String InputFile;
String InputDir;
uint32_t SavedErrorMode = 0;
bool PreviewRequested = false;
bool UndoRequested = false;
bool PlaylistRequested = false;
bool TagsRequested = false;
bool PlayerNamesRequested = false;

namespace {

constexpr StringView kYearRange = u"2009-2019";
constexpr StringView kVersion = u"V1.02";
constexpr StringView kHelpSwitch1 = u"/?";
constexpr StringView kHelpSwitch2 = u"/H";
// The long and short options every Linux user tries first; each counts
// only as a whole argument.
constexpr StringView kLongHelp = u"--help";
constexpr StringView kShortHelp = u"-h";
constexpr StringView kLongVersion = u"--version";
constexpr StringView kPreviewSwitch = u"/V";
constexpr StringView kLongPreview = u"--dry-run";
constexpr StringView kUndoSwitch = u"/R";
constexpr StringView kLongUndo = u"--undo";
constexpr StringView kPlaylistSwitch = u"/L";
constexpr StringView kTagsSwitch = u"/T";
constexpr StringView kPlayerNamesSwitch = u"/A";
constexpr int kMostCollisionMarks = 11;

String ExecutableName() { return ExtractFileName(GetModuleFileName()); }

class TProgramConsole final : public TConsole {
 public:
  void WriteText(StringView Text) override { trelmo::WriteText(Text); }
  void WriteLine(StringView Text) override { trelmo::WriteLine(Text); }
  void WriteErrorLine(StringView Text) override { WriteStdErrLine(Text); }
  void Beep() override { MessageBeep(0); }
  void WaitForKey() override { trelmo::WaitForKey(); }
};

// The program's own errors know their class name; any other exception is
// named after its type as the compiler spells it ("std::bad_alloc").
String ExceptionClassName(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  const char* mangled = typeid(e).name();
  int status = -1;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  return FromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

String ExceptionMessage(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return FromUtf8(e.what());
}


bool IsTitleBlank(char16_t c) { return c <= 0x20 || c == 0xA0; }

class ESmilRefused : public Exception {
 public:
  using Exception::Exception;
  String ClassName() const override { return u"ESmilRefused"; }
};

// The first place of `Search` (two units at least) in `Text` at or after
// `From`, npos when none. Four places are tried at a time for the first
// two units, which in a quoted name (a quote and the name's first letter)
// meet far less often than a quote alone does in markup; a plain loop
// cannot be vectorized.
size_t FindText(StringView Text, StringView Search, size_t From) {
  constexpr uint64_t kOnes = 0x0001000100010001ull;
  constexpr uint64_t kHighs = 0x8000800080008000ull;
  const char16_t* units = Text.data();
  const size_t n = Text.size();
  const size_t m = Search.size();
  const uint64_t first = kOnes * Search[0];
  const uint64_t second = kOnes * Search[1];
  size_t i = From;
  while (i + m <= n) {
    if (i + 5 <= n) {
      uint64_t at;
      uint64_t next;
      std::memcpy(&at, units + i, sizeof at);
      std::memcpy(&next, units + i + 1, sizeof next);
      // A lane that is zero is a place where both units match.
      const uint64_t v = (at ^ first) | (next ^ second);
      if (((v - kOnes) & ~v & kHighs) == 0) {
        i += 4;
        continue;
      }
    }
    if (units[i] == Search[0] && Text.substr(i, m) == Search) return i;
    ++i;
  }
  return StringView::npos;
}

// ReplaceAll that also tells how many places it replaced, so that a caller
// who must know whether the text held `Search` at all looks only once.
String ReplaceAllCounting(StringView Text, StringView Search, StringView Replacement, size_t& Count) {
  Count = 0;
  if (Search.empty()) return String(Text);
  auto find = [&](size_t from) {
    return Search.size() == 1 ? Text.find(Search[0], from) : FindText(Text, Search, from);
  };
  String result;
  // Room for a few longer names, so that the text is not copied again.
  const size_t longer = Replacement.size() > Search.size() ? Replacement.size() - Search.size() : 0;
  result.reserve(Text.size() + 4 * longer);
  size_t from = 0;
  for (size_t at = find(0); at != StringView::npos; at = find(from)) {
    result.append(Text.substr(from, at - from));
    result.append(Replacement);
    from = at + Search.size();
    ++Count;
  }
  result.append(Text.substr(from));
  return result;
}

// Prepares the new content of a SMIL file read for a rename. Refuses a
// file the string list would save cut short (a NUL ends its text) and a
// new name its encoding cannot hold; both before anything is renamed.
// `decoded` is the text of `bytes` when the caller has it already.
TSmilEdit PrepareSmilEdit(const String& path, std::string bytes, const TTextFile* decoded, const String& search,
                          const String& replacement, const String& newName, bool& holdsOldName) {
  TSmilEdit edit;
  edit.Path = path;
  edit.OldBytes = std::move(bytes);
  if (HoldsNulCharacter(edit.OldBytes)) throw ESmilRefused(u"enthält ein NUL-Byte");
  TTextFile own;
  if (decoded == nullptr) {
    own = LoadTextBytes(edit.OldBytes);
    decoded = &own;
  }
  TStringList encoding;
  encoding.SetEncoding(decoded->Encoding, decoded->ByteOrderMark);
  if (!encoding.CanEncode(newName)) throw ESmilRefused(u"kann den neuen Namen in ihrer Zeichenkodierung nicht speichern");
  size_t places = 0;
  const String replaced = ReplaceAllCounting(decoded->Text, search, replacement, places);
  holdsOldName = places > 0;
  edit.NewBytes = SaveTextBytes(replaced, decoded->Encoding, decoded->ByteOrderMark);
  // A file without a mark is read as UTF-8 whenever its bytes are valid
  // UTF-8: a Windows-1252 name such as "Ãœber" ("\xC3\x9C...") would be
  // read back as another name, and the file would name a missing file.
  const bool ascii = std::all_of(newName.begin(), newName.end(), [](char16_t c) { return c < 0x80; });
  if (!decoded->ByteOrderMark && decoded->Encoding == TTextEncoding::Windows1252 && places > 0 && !ascii) {
    const TTextFile again = LoadTextBytes(edit.NewBytes);
    if (again.Encoding != decoded->Encoding || again.Text != replaced)
      throw ESmilRefused(u"kann den neuen Namen in ihrer Zeichenkodierung nicht speichern");
  }
  return edit;
}

}  // namespace

// ---------------------------------------------------------------------------
// Program shell

void RestoreErrorMode() { SetErrorMode(SavedErrorMode); }

void ShowUsage(bool Beep) {
  if (Beep) MessageBeep(0);
  const String exe = ExecutableName();
  WriteLine(u"Dieses Programm ändert MP3-Dateinamen einer DAISY-CD in Titelnamen.");
  WriteLine(u"");
  WriteLine(Format(u"Syntax: %s <Indatei> [%s] [%s] [%s] [%s] [%s] [%s|%s]",
                   {exe, kPreviewSwitch, kUndoSwitch, kPlaylistSwitch, kTagsSwitch, kPlayerNamesSwitch, kHelpSwitch1,
                    kHelpSwitch2}));
  WriteLine(u"");
  WriteLine(Format(u"%s     =  Zu ladende NCC-Datei der DAISY-CD.", {u"Indatei"}));
  WriteLine(Format(u"%s          =  Vorschau: zeigt, was geändert würde, und ändert nichts.", {kPreviewSwitch}));
  WriteLine(Format(u"%s          =  Rückgängig: stellt die alten Namen und SMIL-Dateien wieder her.", {kUndoSwitch}));
  WriteLine(Format(u"%s          =  Wiedergabeliste: schreibt \"<Buchtitel>.m3u8\" neben die NCC-Datei.", {kPlaylistSwitch}));
  WriteLine(Format(u"%s          =  ID3-Tags: Titel, Nummer, Buchtitel und Autor in jede MP3-Datei.", {kTagsSwitch}));
  WriteLine(Format(u"%s          =  Namen für einfache Player: nur ASCII, höchstens 64 Zeichen.", {kPlayerNamesSwitch}));
  WriteLine(Format(u"%s oder %s  =  Zeigt diese Hilfe.", {kHelpSwitch1, kHelpSwitch2}));
  WriteLine(u"");
  WriteLine(Format(u"Jeder Lauf schreibt die alten Namen in die Datei \"%s\" neben der NCC-Datei;", {kJournalName}));
  WriteLine(Format(u"%s liest sie und macht alle Läufe rückgängig.", {kUndoSwitch}));
  WriteLine(u"");
  WriteLine(Format(u"Beispiel: %s %s", {exe, u"ncc.html"}));
  WriteLine(u"");
}

TArgumentCheck CheckArguments(TFileSystem& FileSystem) { return CheckArguments(CommandLineArguments(), FileSystem); }

TArgumentCheck CheckArguments(const std::vector<String>& Arguments, TFileSystem& FileSystem) {
  // Every absolute POSIX path starts with the switch character, so a path
  // is recognised before the splitter sees it: an argument with "/" after
  // its first character, or one that names something that exists, is one
  // file argument as it stands. "/?", "/h" and "/x" stay switches. The
  // usual long options are switches whatever exists; a book file really
  // named "-h" is still reachable as "./-h".
  std::vector<String> files;
  std::vector<String> switches;
  for (const String& argument : Arguments) {
    if (Trim(argument).empty()) continue;
    if (argument == kLongHelp || argument == kShortHelp || argument == kLongVersion || argument == kLongPreview ||
        argument == kLongUndo) {
      switches.push_back(argument);
    } else if (argument.find(u'/', 1) != String::npos || FileSystem.PathExists(argument)) {
      files.push_back(argument);
    } else {
      // One argument at a time, so that the switches stay in the order
      // they were given in; the splitter never joins two arguments.
      const TParamClass params({argument}, TCharSet{u'/'}, true);
      for (int i = 1; i <= params.DateienCount(); ++i) files.push_back(params.GetDateien(i));
      for (int i = 1; i <= params.ParameterCount(); ++i) switches.push_back(params.GetParameter(i));
    }
  }

  // A request for help wins wherever it stands; then the first switch the
  // program does not know is an error; the preview goes with one file.
  PreviewRequested = false;
  UndoRequested = false;
  PlaylistRequested = false;
  TagsRequested = false;
  PlayerNamesRequested = false;
  for (const String& s : switches) {
    if (s == kHelpSwitch1 || s == kHelpSwitch2 || s == kLongHelp || s == kShortHelp) {
      ShowUsage(false);
      return TArgumentCheck::UsageShown;
    }
  }
  bool version = false;
  bool preview = false;
  bool undo = false;
  bool playlist = false;
  bool tags = false;
  bool playerNames = false;
  // The first switch this build cannot carry out.
  String unsupported;
  String missing;
  for (const String& s : switches) {
    if (s == kPreviewSwitch || s == kLongPreview) {
      preview = true;
    } else if (s == kUndoSwitch || s == kLongUndo) {
      undo = true;
    } else if (s == kPlaylistSwitch) {
      playlist = true;
    } else if (s == kTagsSwitch) {
      tags = true;
      if (unsupported.empty() && !Id3TagsAvailable()) {
        unsupported = s;
        missing = u"keine ID3-Tags schreiben";
      }
    } else if (s == kPlayerNamesSwitch) {
      playerNames = true;
      if (unsupported.empty() && !TransliterationAvailable()) {
        unsupported = s;
        missing = u"keine Titel in ASCII umschreiben";
      }
    } else if (s == kLongVersion) {
      version = true;
    } else {
      ShowUsage(true);
      WriteLine(Format(u"Der Parameter \"%s\" existiert nicht!", {s}));
      return TArgumentCheck::Rejected;
    }
  }
  if (version) return TArgumentCheck::VersionShown;
  if (!unsupported.empty()) {
    // Not a mistake on the command line, so no usage text: one line that
    // says what this build lacks.
    MessageBeep(0);
    WriteLine(Format(u"Der Parameter \"%s\" wird nicht unterstützt: dieses Trelmo kann %s!", {unsupported, missing}));
    return TArgumentCheck::Rejected;
  }
  if (files.size() != 1) {
    ShowUsage(true);
    WriteLine(u"Es muss eine Indatei angegeben werden!");
    return TArgumentCheck::Rejected;
  }
  InputFile = files.front();
  if (!FileSystem.FileExists(InputFile)) {
    MessageBeep(0);
    WriteLine(Format(u"Die Indatei \"%s\" existiert nicht!", {InputFile}));
    return TArgumentCheck::Rejected;
  }
  InputDir = ExtractFilePath(InputFile);
  PreviewRequested = preview;
  UndoRequested = undo;
  PlaylistRequested = playlist;
  TagsRequested = tags;
  PlayerNamesRequested = playerNames;
  return TArgumentCheck::Accepted;
}

int ReportFatalException(const std::exception& e) {
  try {
    MessageBeep(0);
    WriteLine(u"");
    // What the class name alone would not tell a user (std::bad_array_new_length
    // is one, too). The memory the failed run held is free again by now.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
      WriteLine(u"Der Arbeitsspeicher reichte nicht aus, das Programm wurde abgebrochen.");
    WriteLine(ExceptionClassName(e) + u": " + ExceptionMessage(e));
  } catch (const std::exception&) {
    // The console itself failed (output closed or full): there is no one
    // left to tell, and the status says it anyway.
  }
  return ExitFailure;
}

int RunProgram(TFileSystem& FileSystem) {
  try {
    SavedErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    static const bool registered = std::atexit(RestoreErrorMode) == 0;
    (void)registered;
    InputFile.clear();
    InputDir.clear();
    WriteLine(u"");
    ShowBanner(kYearRange, kVersion);
    WriteLine(u"");
    switch (CheckArguments(FileSystem)) {
      case TArgumentCheck::Accepted:
        if (PreviewRequested) WriteLine(u"Vorschau: es wird nichts geändert.");
        if (UndoRequested) return RunUndo(FileSystem, ProgramConsole(), PreviewRequested) ? ExitSuccess : ExitFailure;
        return RunRenamer(FileSystem, ProgramConsole(),
                          TRunOptions{PreviewRequested, PlaylistRequested, TagsRequested, PlayerNamesRequested})
                   ? ExitSuccess
                   : ExitFailure;
      case TArgumentCheck::UsageShown:
      case TArgumentCheck::VersionShown:
        return ExitSuccess;
      case TArgumentCheck::Rejected:
        break;
    }
    return ExitArgumentError;
  } catch (const std::exception& e) {
    // Not only the program's own errors: an allocation that fails or a
    // library that throws must not end the process in abort().
    return ReportFatalException(e);
  }
}

// ---------------------------------------------------------------------------
// Helpers of the renamer

String HrefFilePart(StringView Href) {
  const size_t start = Href.find_first_not_of(u'#');
  if (start == StringView::npos) return String();
  const size_t end = Href.find(u'#', start);
  return String(Href.substr(start, end == StringView::npos ? StringView::npos : end - start));
}

bool ReachesOutsideBook(StringView Reference) {
  if (!Reference.empty() && IsPathDelimiter(Reference.front())) return true;
  int depth = 0;
  size_t start = 0;
  while (start <= Reference.size()) {
    size_t end = start;
    while (end < Reference.size() && !IsPathDelimiter(Reference[end])) ++end;
    const StringView segment = Reference.substr(start, end - start);
    if (segment == u"..") {
      if (--depth < 0) return true;
    } else if (!segment.empty() && segment != u".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

namespace {

bool IsHtmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }

// A line break or tab between the words of a heading is markup layout (a
// heading that spans two lines of the NCC file), a blank to any reader; no
// volume takes it in a file name. Runs of plain blanks stay as written, so
// names made before stay the same.
String LayoutBreaksAsBlanks(StringView Text) {
  String result;
  result.reserve(Text.size());
  for (size_t at = 0; at < Text.size();) {
    size_t end = at;
    bool layout = false;
    for (; end < Text.size() && IsHtmlSpace(Text[end]); ++end)
      if (Text[end] != u' ') layout = true;
    if (end == at) {
      result.push_back(Text[at++]);
      continue;
    }
    if (layout)
      result.push_back(u' ');
    else
      result.append(Text.substr(at, end - at));
    at = end;
  }
  return result;
}

}  // namespace

String CleanTitle(StringView RawText) {
  const String decoded = DecodeCharacterReferences(Trim(RawText));
  size_t first = 0;
  size_t last = decoded.size();
  while (first < last && IsTitleBlank(decoded[first])) ++first;
  while (last > first && IsTitleBlank(decoded[last - 1])) --last;
  return LayoutBreaksAsBlanks(StringView(decoded).substr(first, last - first));
}

String AudioSource(const TTagObject& Tag) { return TagAttribute(Tag, u"src").value_or(String()); }

// The parse stops at the first audio tag instead of building the rest of
// the file, which a SMIL file has most of after its first clip.
String FirstAudioSourceByParsing(const String& Text, String* AudioTag) {
  String result;
  THTMLObject smil;
  smil.SetOnElementComplete([&](THTMLObject* sender, TElementType type, THTMLElement* element, bool& Continue) {
    // A tag is announced before it joins the list, so the list's count is
    // its place; navigation starts after the first element.
    if (type != etTag || sender->Tags().Count() == 0) return;
    const auto* tag = static_cast<const TTagObject*>(element);
    if (!SameText(tag->TagNameView(), u"audio")) return;
    result = AudioSource(*tag);
    if (AudioTag != nullptr) *AudioTag = tag->Orignal();
    Continue = false;
  });
  smil.SetText(Text);
  return result;
}

std::optional<String> FirstAudioSourceByScanning(const String& Text, String* AudioTag) {
  StringView found;
  // At least one element before it, as the load's handler asks.
  switch (ScanForTag(Text, u"audio", 1, found)) {
    case TTagScan::Unsure:
      return std::nullopt;
    case TTagScan::Absent:
      return String();
    case TTagScan::Found:
      break;
  }
  const auto tag = THTMLElement::CreateFromText<TTagObject>(nullptr, String(found));
  if (AudioTag != nullptr) *AudioTag = tag->Orignal();
  return AudioSource(*tag);
}

// Nearly every SMIL file is plain enough for the scan, which costs a small
// part of what a load up to the same tag costs.
String FirstAudioSource(const String& Text, String* AudioTag) {
  if (std::optional<String> scanned = FirstAudioSourceByScanning(Text, AudioTag)) return std::move(*scanned);
  return FirstAudioSourceByParsing(Text, AudioTag);
}

String RewrittenAudioSource(const String& Text, const String& AudioTag, const String& OldName,
                            const String& NewName) {
  const String search = u"\"" + OldName + u"\"";
  const String replacement = u"\"" + NewName + u"\"";
  // The same tag comes first in the rewritten text, with the quotes it
  // held replaced; reading the whole text up to it again costs as much as
  // the first lookup did.
  if (!AudioTag.empty() && IsInertText(OldName) && IsInertText(NewName)) {
    const auto tag = THTMLElement::CreateFromText<TTagObject>(nullptr, ReplaceAll(AudioTag, search, replacement));
    return AudioSource(*tag);
  }
  return FirstAudioSource(ReplaceAll(Text, search, replacement));
}

String CauseOf(const Exception& Error) {
  if (dynamic_cast<const ESmilRefused*>(&Error) != nullptr) return Error.Message();
  if (Error.Reason().Failed()) return FileErrorCause(Error.Reason());
  // The only text a load refuses.
  if (dynamic_cast<const EEncodingError*>(&Error) != nullptr)
    return u"ungültige UTF-8-Bytes nach der UTF-8-Markierung";
  return Error.Message();
}

String RenameCause(const TFileError& Error) {
  const String name = ExtractFileName(Error.Path);
  const bool tooLong = IsNameTooLongError(Error.Code);
  if (tooLong || Error.Code == SystemErrorCode(TErrorKind::InvalidName)) {
    if (String problem = FileNameProblem(name); !problem.empty()) return problem;
    if (tooLong) return NameTooLongProblem(name);
  }
  return FileErrorCause(Error);
}

String CauseLine(const String& File, const String& Cause) { return u"trelmo: " + File + u": " + Cause; }

String ReplaceAll(StringView Text, StringView Search, StringView Replacement) {
  size_t count = 0;
  return ReplaceAllCounting(Text, Search, Replacement, count);
}

String GroupThousands(int64_t Count) {
  const String plain = IntToStr(Count);
  const size_t signLength = (!plain.empty() && plain.front() == u'-') ? 1 : 0;
  const StringView digits = StringView(plain).substr(signLength);
  String result = plain.substr(0, signLength);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) result += u'.';
    result += digits[i];
  }
  return result;
}

// ---------------------------------------------------------------------------
// The run

TConsole& ProgramConsole() {
  static TProgramConsole console;
  return console;
}

bool RunRenamer(TFileSystem& FileSystem, TConsole& Console, bool Preview) {
  return RunRenamer(FileSystem, Console, TRunOptions{Preview});
}

bool RunRenamer(TFileSystem& FileSystem, TConsole& Console, const TRunOptions& Options) {
  const bool Preview = Options.Preview;
  TRenameRun run(FileSystem, Console, Options);
  // Nothing the book names may reach a file outside its folder, whatever
  // links it holds or someone swaps in while the run goes on.
  const TFileError bookError = FileSystem.OpenBook(InputDir);
  const TScopeGuard closeBook([&FileSystem] { FileSystem.CloseBook(); });
  // Before anything of the book is read or changed: no other Trelmo works
  // on it, and what has the journal's name is a journal. (A folder that
  // cannot be opened fails the load below.)
  if (!bookError.Failed()) {
    if (!LockBook(FileSystem, Console)) return false;
    const String journalPath = InputDir + String(kJournalName);
    TBookJournal journal = ReadBookJournal(FileSystem, journalPath);
    if (!journal.Problem.empty()) {
      RefuseJournal(Console, journalPath, journal.Problem);
      return false;
    }
    run.LoadJournal(std::move(journal));
  }
  Console.WriteText(Format(u"Lade \"%s\"...", {InputFile}));
  if (!Preview) run.MakeWritable(InputFile, nullptr);
  try {
    if (bookError.Failed()) RaiseOpenError(bookError);
    run.NccDocument.LoadFromFile(InputFile, FileSystem);
  } catch (const Exception& e) {
    Console.Beep();
    Console.WriteLine(u"Fehler!");
    Console.WriteLine(Format(u"Es trat ein Fehler beim Laden der Indatei \"%s\" auf!", {InputFile}));
    Console.WriteErrorLine(CauseLine(bookError.Failed() ? bookError.Path : InputFile, CauseOf(e)));
    return false;
  }
  Console.WriteLine(u"OK.");
  run.WalkAnchors();
  run.FinishBook();
  run.ShowSummary();
  return run.FailedCount == 0 && run.ExtrasFailed == 0;
}

bool LockBook(TFileSystem& FileSystem, TConsole& Console) {
  const TFileError error = FileSystem.LockBook();
  // A volume that cannot lock at all (some network shares) is worked on
  // as before there were locks.
  if (!error.Failed() || error.Code != SystemErrorCode(TErrorKind::Locked)) return true;
  Console.Beep();
  Console.WriteLine(
      Format(u"Ein anderes Trelmo bearbeitet gerade das Buch \"%s\", bitte warten Sie, bis es fertig ist!", {InputFile}));
  return false;
}

void RefuseJournal(TConsole& Console, const String& Path, const String& Problem) {
  Console.Beep();
  Console.WriteLine(Format(u"Die Datei \"%s\" kann nicht als Journal dienen, das Buch wird nicht bearbeitet!", {Path}));
  Console.WriteErrorLine(CauseLine(Path, Problem));
}

void TRenameRun::MakeWritable(const String& Path, const TFileStatus* Current) {
  if (fPreview) return;
  TFileStatus before;
  if (Current == nullptr) {
    if (!fReal.GetFileStatus(Path, before)) {
      fPlanning.SetFileAttributes(Path, 0, nullptr);
      return;
    }
    Current = &before;
  }
  // Through the planning file system, which then knows the file's status
  // changed.
  if (!fPlanning.SetFileAttributes(Path, 0, Current).Failed() && IsWriteProtected(*Current))
    fJournal.MadeWritable(Path);
}

// From the listing the index took: the folder is read once per run.
int TRenameRun::CountMp3Files() const { return fSmilIndex->ListedWithExtension(u".mp3"); }

namespace {

// A section needs a name that an earlier section of the same part of the
// plan removes: linked before the removal, the name would still be taken.
struct TRoundCut {};

}  // namespace

void TRenameRun::WalkAnchors() {
  NccDocument.SetTagName(u"a");
  ChangedCount = 0;
  FailedCount = 0;
  if (fOptions.PlayerNames) fNameScript = BookNameScript(NccDocument);
  fSmilIndex->Build(InputDir);
  DigitWidth = static_cast<int32_t>(IntToStr(CountMp3Files()).size());
  FindLinkedFiles();
  constexpr size_t kWhole = static_cast<size_t>(-1);
  size_t limit = kWhole;
  // After a failure the plan grows again from one section, so that a book
  // where many sections fail is not planned anew as a whole each time.
  size_t nextLimit = kWhole;
  bool more = true;
  while (more) {
    TRunState start;
    if (!fPreview) start = SaveState();
    fPlan = TBookPlan();
    more = PlanRound(limit);
    if (fPreview) {
      fPlan.Print(fConsole, true);
      continue;
    }
    bool journaled = false;
    try {
      journaled = BeginJournal(fPlan.Sections);
    } catch (const Exception& e) {
      // No change without its journal, which the undo needs: the part is
      // not applied, and the run ends here, since every later part needs
      // the journal too.
      fJournal.Drop();
      RestoreState(start);
      fPlanning.Clear();
      ReportJournalProblem(e);
      ++FailedCount;
      break;
    }
    const TApplyOutcome outcome = fSequential ? fPlan.ApplyByMoving(fReal) : fPlan.Apply(fReal);
    if (outcome.Kind == TApplyOutcome::TKind::Done) {
      if (journaled) fJournal.MarkApplied();
      fPlan.Print(fConsole, false);
      fPlanning.Clear();
      limit = nextLimit;
      if (nextLimit != kWhole) nextLimit = nextLimit > kWhole / 2 ? kWhole : nextLimit * 2;
      continue;
    }
    fJournal.Drop();
    RestoreState(start);
    fPlanning.Clear();
    more = true;
    if (outcome.Kind == TApplyOutcome::TKind::NoHardLinks) {
      fSequential = true;
      continue;
    }
    fForced[fPlan.Sections[outcome.Section].Anchor] = {outcome.Kind, outcome.SmilPath, outcome.File, outcome.Cause};
    limit = kWhole;
    nextLimit = 1;
  }
  if (!fPreview) fJournal.Finish();
}

void TRenameRun::FindLinkedFiles() {
  fLinkedFiles.clear();
  fLinkNames.clear();
  for (const String& name : fReal.ListSymbolicLinks(InputDir)) {
    fLinkNames.insert(name);
    TFileId id;
    // A link out of the book or into nothing holds no file of the book.
    if (fReal.GetFileId(InputDir + name, id)) fLinkedFiles.emplace(id, name);
  }
}

bool TRenameRun::BeginJournal(const std::vector<TPlannedSection>& Sections) {
  bool any = false;
  TJournalChange change;
  for (const TPlannedSection& section : Sections) {
    if (!JournalChangeOf(section, InputDir, change)) continue;
    fJournal.Add(change);
    any = true;
  }
  if (!any) return false;
  fJournal.Begin();
  return true;
}

bool TRenameRun::PlanRound(size_t limit) {
  while (std::optional<TSmilEntry> entry = NextSmilFile()) {
    const int32_t anchor = entry->Anchor;
    const bool found = entry->Mp3Found;
    const TFileId id = entry->Mp3Status.Id;
    const String mp3Path = entry->Mp3Path;
    try {
      if (RenameAndRewrite(std::move(*entry)))
        ++ChangedCount;
      else
        ++FailedCount;
    } catch (const TRoundCut&) {
      // The section is planned again as the first of the next part.
      NccDocument.SetCurrent(anchor - 1);
      if (found)
        fHandledFiles.erase(id);
      else
        fHandledMissing.erase(mp3Path);
      return true;
    }
    if (fForced.count(anchor) != 0 || fPlan.Sections.size() >= limit) return true;
  }
  return false;
}

TRenameRun::TRunState TRenameRun::SaveState() const {
  TRunState state;
  state.Cursor = NccDocument.Current();
  state.ChangedCount = ChangedCount;
  state.FailedCount = FailedCount;
  state.HandledFiles = fHandledFiles;
  state.HandledMissing = fHandledMissing;
  state.Tracks = fTracks.size();
  state.SmilIndex = std::make_unique<TSmilIndex>(*fSmilIndex);
  return state;
}

void TRenameRun::RestoreState(TRunState& State) {
  NccDocument.SetCurrent(State.Cursor);
  ChangedCount = State.ChangedCount;
  FailedCount = State.FailedCount;
  fHandledFiles = std::move(State.HandledFiles);
  fHandledMissing = std::move(State.HandledMissing);
  fTracks.resize(State.Tracks);
  fSmilIndex = std::move(State.SmilIndex);
}

bool TRenameRun::AlreadyHandled(const TSmilEntry& Entry) const {
  if (Entry.Mp3Found) return fHandledFiles.count(Entry.Mp3Status.Id) != 0;
  return fHandledMissing.count(Entry.Mp3Path) != 0;
}

void TRenameRun::MarkHandled(const TSmilEntry& Entry) {
  if (Entry.Mp3Found)
    fHandledFiles.insert(Entry.Mp3Status.Id);
  else
    fHandledMissing.insert(Entry.Mp3Path);
}

// ---------------------------------------------------------------------------
// The next entry

namespace {

// The NCC file and the SMIL files are the book's text, not recordings,
// whatever an audio element names: renamed after a title they would be
// lost to the book.
bool NamesBookText(StringView Source) {
  for (const StringView extension : {StringView(u".smil"), StringView(u".html"), StringView(u".htm")})
    if (Source.size() >= extension.size() && SameText(Source.substr(Source.size() - extension.size()), extension))
      return true;
  return false;
}

}  // namespace

std::optional<TSmilEntry> TRenameRun::NextSmilFile() {
  while (const TTagObject* anchor = NccDocument.Next()) {
    TSmilEntry entry;
    entry.Anchor = NccDocument.Current();
    const String filePart = HrefFilePart(anchor->ReadString(u"href", u""));
    entry.SmilPath = InputDir + filePart;
    const TSmilIndex::TKept* kept = nullptr;
    String cause;
    if (!FindSmilFile(filePart, entry, kept, cause)) {
      ++FailedCount;
      ReportProblem(Format(u"Die SMIL-Datei \"%s\" existiert nicht, (Taste)...", {entry.SmilPath}), entry.SmilPath,
                    cause);
      continue;
    }
    MakeWritable(entry.SmilPath, &entry.SmilStatus);
    const String title = TitleAfterAnchor();
    const String source = ReadSmilFile(entry, kept, cause);
    // The file the cause speaks of: the SMIL file, or the MP3 path.
    String causeFile = entry.SmilPath;
    bool sourceUsable = false;
    if (source.empty()) {
      if (cause.empty()) cause = u"enthält kein audio-Element mit einer Quelle";
    } else if (ReachesOutsideBook(source)) {
      causeFile = InputDir + source;
      cause = u"zeigt aus dem Buch hinaus";
    } else if (ExtractFileName(InputDir + source).empty()) {
      cause = u"die Quelle des audio-Elements nennt keinen Dateinamen";
    } else if (NamesBookText(source)) {
      cause = u"die Quelle des audio-Elements nennt keine MP3-Datei";
    } else {
      sourceUsable = true;
    }
    if (sourceUsable) {
      entry.Mp3Path = InputDir + source;
      entry.Mp3Found = fFiles.GetFileStatus(entry.Mp3Path, entry.Mp3Status);
      // A link that leads out of the book is no MP3 file of it.
      if (!entry.Mp3Found && fFiles.LastError().OutsideBook) {
        sourceUsable = false;
        causeFile = entry.Mp3Path;
        cause = FileErrorCause(fFiles.LastError());
      }
    }
    if (sourceUsable) {
      // Page-number and note anchors point into the SMIL file of their
      // section; its MP3 file already carries the section's title.
      if (AlreadyHandled(entry)) continue;
    }
    if (title.empty()) {
      // The section owns its recording even when it fails: a page anchor
      // after it must not give the file the page number as its name.
      if (sourceUsable) MarkHandled(entry);
      ++FailedCount;
      ReportProblem(Format(u"Kein Titel bei der SMIL-Datei \"%s\" gefunden, (Taste)...", {entry.SmilPath}),
                    InputFile, u"nach dem Verweis auf \"" + entry.SmilPath + u"\" steht kein Titeltext");
      continue;
    }
    if (!sourceUsable) {
      ++FailedCount;
      ReportProblem(Format(u"Keine MP3-Datei in der SMIL-Datei \"%s\" gefunden, (Taste)...", {entry.SmilPath}),
                    causeFile, cause);
      continue;
    }
    entry.Title = title;
    return entry;
  }
  return std::nullopt;
}

// False when the anchor's SMIL file is outside the book, missing or no
// regular file. The index looked at the file and read it already; nothing
// in the program changed it since without making the index forget it, so
// what it kept (`Kept`) stands for a look of our own.
bool TRenameRun::FindSmilFile(const String& FilePart, TSmilEntry& Entry, const TSmilIndex::TKept*& Kept,
                              String& Cause) {
  if (ReachesOutsideBook(FilePart)) {
    Cause = u"zeigt aus dem Buch hinaus";
    return false;
  }
  Kept = fSmilIndex->KeptFile(Entry.SmilPath);
  if (Kept != nullptr) {
    Entry.SmilStatus = Kept->Status;
    return true;
  }
  if (!fFiles.GetFileStatus(Entry.SmilPath, Entry.SmilStatus)) {
    Cause = FileErrorCause(fFiles.LastError());
    return false;
  }
  if (!Entry.SmilStatus.Regular) Cause = u"ist keine reguläre Datei";
  return Entry.SmilStatus.Regular;
}

// The text right after the current anchor when it is text, not a tag: the
// section title.
String TRenameRun::TitleAfterAnchor() {
  const int next = NccDocument.Current() + 1;
  if (next >= NccDocument.Tags().Count()) return String();
  const THTMLElement* element = NccDocument.Tags()[next];
  const auto* tag = dynamic_cast<const TTagObject*>(element);
  if (tag != nullptr && !tag->TagName().empty()) return String();
  return CleanTitle(element->Text());
}

// Reads the entry's SMIL file (or takes what the index kept of it) and
// returns the source of its first audio tag; "" when it cannot be read or
// decoded. The bytes and text serve the rewrite as well.
String TRenameRun::ReadSmilFile(TSmilEntry& Entry, const TSmilIndex::TKept* Kept, String& Cause) {
  try {
    if (Kept != nullptr)
      Entry.SmilBytes = Kept->Bytes();
    else if (!fSmilIndex->KeptBytes(Entry.SmilStatus.Id, Entry.SmilBytes))
      Entry.SmilBytes = fFiles.ReadFileBytes(Entry.SmilPath);
    Entry.SmilText = LoadTextBytes(Entry.SmilBytes);
    return FirstAudioSource(Entry.SmilText.Text, &Entry.AudioTag);
  } catch (const Exception& e) {
    Cause = CauseOf(e);
    return String();
  }
}

// ---------------------------------------------------------------------------
// The rename

String TRenameRun::BuildTitleFileName(const TSmilEntry& Entry, TNameTest& Test) const {
  String number = IntToStr(static_cast<int64_t>(ChangedCount) + 1);
  if (static_cast<int32_t>(number.size()) < DigitWidth)
    number.insert(0, static_cast<size_t>(DigitWidth) - number.size(), u'0');
  // With /A the name is made for plain players, marks and all, in one
  // place, so that the plan, the preview and the rename agree.
  String name = fOptions.PlayerNames ? PlayerSafeFileName(number, Entry.Title, 0, fNameScript)
                                     : TitleNameText(number + u" " + Entry.Title + u".mp3");
  Test = TNameTest::Untested;
  // A file that already carries the name with collision marks keeps it:
  // the file that was in the way may have moved on since (a later section's
  // recording under this name), and a second run over a book leaves every
  // name as it is.
  if (Entry.Mp3Found && ExtractFilePath(Entry.Mp3Path) == InputDir) {
    const String oldName = ExtractFileName(Entry.Mp3Path);
    const StringView stem = StringView(name).substr(0, name.size() - 4);
    bool carriesMarks = false;
    if (fOptions.PlayerNames) {
      // The marks may have cut the title to stay within the length.
      for (size_t marks = 1; marks < kMostCollisionMarks && !carriesMarks; ++marks)
        carriesMarks = SameFileName(oldName, PlayerSafeFileName(number, Entry.Title, marks, fNameScript));
    } else {
      carriesMarks = oldName.size() > name.size() && oldName.size() - name.size() < kMostCollisionMarks &&
                     SameFileName(StringView(oldName).substr(0, stem.size()), stem) &&
                     SameFileName(StringView(oldName).substr(oldName.size() - 4), u".mp3") &&
                     oldName.find_first_not_of(u'_', stem.size()) == oldName.size() - 4;
    }
    if (carriesMarks) {
      Test = TNameTest::TheFileItself;
      return oldName;
    }
  }
  for (int marks = 0; marks < kMostCollisionMarks; ++marks) {
    const String candidate = InputDir + name;
    // A name the directory has never had needs no look at the disk; the
    // link that takes it still refuses it if someone took it meanwhile.
    const bool exists = fSmilIndex->MayNameExist(InputDir, name) && fFiles.FileExists(candidate);
    // A name a SMIL file of the book names while its recording is missing
    // is taken too: given to this recording, it would make that reference
    // play the wrong one (and a later run would take it for that entry's).
    if (!exists && !fSmilIndex->NamedWithoutFile(name)) {
      Test = TNameTest::Free;
      break;
    }
    // The MP3 file itself under the name it would get is no collision: a
    // second run over a book leaves every name as it is.
    if (exists && fFiles.SameFile(candidate, Entry.Mp3Path)) {
      Test = TNameTest::TheFileItself;
      break;
    }
    // The name always ends in ".mp3" here.
    if (fOptions.PlayerNames)
      name = PlayerSafeFileName(number, Entry.Title, static_cast<size_t>(marks) + 1, fNameScript);
    else
      name = name.substr(0, name.size() - 4) + u"_.mp3";
  }
  return name;
}

bool TRenameRun::RenameAndRewrite(TSmilEntry Entry) {
  TRenamePlan plan;
  if (!PrepareRename(Entry, plan)) return false;
  // A section that failed while its plan was applied fails the same way
  // when planned anew, with what the run knew of it by then.
  const auto forced = fForced.find(Entry.Anchor);
  if (forced != fForced.end() && plan.Mp3Exists) {
    if (forced->second.Kind == TApplyOutcome::TKind::RenameFailed) {
      ReportRenameError(Entry, plan, forced->second.File, forced->second.Cause);
      return false;
    }
    if (plan.NeedsRename) fSmilIndex->NameAdded(plan.NewName);
    for (const TSmilEdit& edit : plan.Edits)
      if (edit.HaveId && edit.NewBytes != edit.OldBytes) fSmilIndex->Forget(edit.Id);
    ReportSmilError(forced->second.SmilPath, forced->second.Cause);
    return false;
  }
  bool linked = false;
  if (!RenameMp3File(Entry, plan, linked) || !SaveOrRollBack(Entry, plan, linked)) return false;
  fTracks.push_back({plan.NewPath, HeadingText(Entry.Title), Entry.SmilPath});
  if (!fPreview) fPlan.Sections.push_back({Entry.Anchor, Entry.Mp3Path, std::move(plan)});
  return true;
}

// The new name, and the new content of every SMIL file that names the MP3
// file, all read and checked before the first change to the book.
bool TRenameRun::PrepareRename(TSmilEntry& Entry, TRenamePlan& Plan) {
  TNameTest nameTest = TNameTest::Untested;
  Plan.NewName = BuildTitleFileName(Entry, nameTest);
  Plan.OldName = ExtractFileName(Entry.Mp3Path);
  Plan.NewPath = InputDir + Plan.NewName;
  Plan.Mp3Exists = Entry.Mp3Found && Entry.Mp3Status.Regular;
  Plan.NamesDiffer = !SameFileName(Plan.OldName, Plan.NewName);
  // Another spelling of the same file (a second hard link, or letter case
  // on a volume that ignores it) needs no rename, only the new text. A
  // name found free is no other spelling of an existing regular file.
  bool newNameIsFile = false;
  if (Plan.NamesDiffer && Plan.Mp3Exists) {
    if (nameTest == TNameTest::TheFileItself)
      newNameIsFile = true;
    else if (nameTest == TNameTest::Untested)
      newNameIsFile = fFiles.SameFile(Entry.Mp3Path, Plan.NewPath);
  }
  Plan.NeedsRename = Plan.NamesDiffer && !newNameIsFile;
  MarkHandled(Entry);
  // A symbolic link of the book leads to the file by its name; renamed,
  // the file would leave the link, and every SMIL file naming it, leading
  // nowhere. The link itself may move: what it leads to stays.
  const bool mp3IsLink = ExtractFilePath(Entry.Mp3Path) == InputDir && fLinkNames.count(Plan.OldName) != 0;
  if (Plan.NeedsRename && Plan.Mp3Exists && !mp3IsLink) {
    const auto link = fLinkedFiles.find(Entry.Mp3Status.Id);
    if (link != fLinkedFiles.end()) {
      ReportRenameError(Entry, Plan, InputDir + link->second,
                        u"die symbolische Verknüpfung führt zu dieser MP3-Datei und führte nach dem Umbenennen ins Leere");
      return false;
    }
  }

  const String search = u"\"" + Plan.OldName + u"\"";
  const String replacement = u"\"" + Plan.NewName + u"\"";
  String failing = Entry.SmilPath;
  try {
    bool holdsOldName = false;
    Plan.Edits.push_back(PrepareSmilEdit(Entry.SmilPath, std::move(Entry.SmilBytes), &Entry.SmilText, search,
                                         replacement, Plan.NewName, holdsOldName));
    Plan.Edits.back().HaveId = true;
    Plan.Edits.back().Id = Entry.SmilStatus.Id;
    // The rename would leave the SMIL file naming a file that is gone.
    if (Plan.Mp3Exists && !holdsOldName)
      throw ESmilRefused(u"nennt die MP3-Datei nicht in doppelten Anführungszeichen");
    // So would a source written without double quotes when the quoted name
    // stands elsewhere in the file (a comment): the audio element itself
    // must come out naming the new name.
    if (Plan.Mp3Exists && Plan.NamesDiffer &&
        RewrittenAudioSource(Entry.SmilText.Text, Entry.AudioTag, Plan.OldName, Plan.NewName) != Plan.NewName)
      throw ESmilRefused(u"nennt die MP3-Datei nicht in doppelten Anführungszeichen");
    if (Plan.NamesDiffer) PrepareOtherSmilFiles(Entry, Plan, search, replacement, failing);
  } catch (const Exception& e) {
    ReportSmilError(failing, CauseOf(e));
    return false;
  }
  return true;
}

// Every other SMIL file the index says may name the MP3 file (note bodies);
// `Failing` follows the file being read, for the report.
void TRenameRun::PrepareOtherSmilFiles(const TSmilEntry& Entry, TRenamePlan& Plan, const String& Search,
                                       const String& Replacement, String& Failing) {
  for (const String& other : fSmilIndex->FilesNaming(Plan.OldName)) {
    // The same spelling is the same file; another one is told by its
    // identity.
    if (other == Entry.SmilPath) continue;
    TFileId id;
    const bool found = fFiles.GetFileId(other, id);
    if (found && id == Entry.SmilStatus.Id) continue;
    Failing = other;
    std::string bytes;
    if (!found || !fSmilIndex->KeptBytes(id, bytes)) bytes = fFiles.ReadFileBytes(other);
    bool holds = false;
    TSmilEdit edit = PrepareSmilEdit(other, std::move(bytes), nullptr, Search, Replacement, Plan.NewName, holds);
    edit.HaveId = found;
    edit.Id = id;
    if (holds) Plan.Edits.push_back(std::move(edit));
  }
}

void TRenameRun::ReportRenameError(const TSmilEntry& Entry, const TRenamePlan& Plan, const String& File,
                                   const String& Cause) {
  ReportProblem(Format(u"Die MP3-Datei \"%s\" konnte nicht in \"%s\" umbenannt werden, (Taste)...",
                       {Entry.Mp3Path, Plan.NewPath}),
                File, Cause);
}

// The new name is added as a second link first, so that whatever fails
// or stops the program from here on, every SMIL file names a file that
// exists. Without hard links (FAT) the file is renamed and the rename is
// undone when a save fails. `Linked` tells which of the two was done.
bool TRenameRun::RenameMp3File(const TSmilEntry& Entry, const TRenamePlan& Plan, bool& Linked) {
  if (!Plan.Mp3Exists) {
    ReportRenameError(Entry, Plan, Entry.Mp3Path,
                      Entry.Mp3Found ? u"ist keine reguläre Datei" : u"existiert nicht");
    return false;
  }
  if (!Plan.NeedsRename) return true;
  if (!fSequential && !fPreview && !fPlan.Sections.empty() && fPlanning.Removed(Plan.NewPath)) throw TRoundCut();
  // Once a link has been refused for want of hard links, the volume is
  // taken to have none: each file is renamed at once.
  TFileError error = fSequential ? TFileError{SystemErrorCode(TErrorKind::NoHardLinks), TFileOperation::Link, Plan.NewPath}
                                 : fFiles.CreateHardLink(Entry.Mp3Path, Plan.NewPath);
  if (!error.Failed()) {
    Linked = true;
  } else if (!IsLinkUnsupportedError(error.Code) || (error = fFiles.MoveFile(Entry.Mp3Path, Plan.NewPath)).Failed()) {
    ReportRenameError(Entry, Plan, error.Path, RenameCause(error));
    return false;
  }
  fSmilIndex->NameAdded(Plan.NewName);
  // Only a preview prints it; a run would keep a line per section unread.
  if (fPreview) fPlan.Output.push_back({TConsoleEvent::TKind::PreviewLine, PreviewLine(Entry.Mp3Path, Plan.NewPath)});
  return true;
}

// Saves every SMIL file; when one fails, puts back those already saved
// and, when all of them are back, takes the new name away again.
bool TRenameRun::SaveOrRollBack(const TSmilEntry& Entry, const TRenamePlan& Plan, bool Linked) {
  // A file whose new bytes are its current ones is left alone: a second
  // run over a book writes nothing.
  for (const TSmilEdit& edit : Plan.Edits)
    if (edit.HaveId && edit.NewBytes != edit.OldBytes) fSmilIndex->Forget(edit.Id);
  size_t saved = 0;
  try {
    for (; saved < Plan.Edits.size(); ++saved)
      if (Plan.Edits[saved].NewBytes != Plan.Edits[saved].OldBytes)
        fFiles.ReplaceFileAtomically(Plan.Edits[saved].Path, Plan.Edits[saved].NewBytes);
  } catch (const Exception& e) {
    const String cause = CauseOf(e);
    bool restored = true;
    for (size_t k = 0; k < saved; ++k) {
      if (Plan.Edits[k].NewBytes == Plan.Edits[k].OldBytes) continue;
      try {
        fFiles.ReplaceFileAtomically(Plan.Edits[k].Path, Plan.Edits[k].OldBytes);
      } catch (const Exception&) {
        restored = false;
      }
    }
    // Only when no SMIL file names the new name any more may it go; with a
    // hard link the old name is still there, so keeping both loses nothing.
    if (restored && Plan.NeedsRename) {
      if (Linked)
        fFiles.DeleteFile(Plan.NewPath);
      else
        fFiles.MoveFile(Plan.NewPath, Entry.Mp3Path);
    }
    ReportSmilError(Plan.Edits[saved].Path, cause);
    return false;
  }

  // When the old name cannot be removed the file keeps both names; every
  // SMIL file already names the new one.
  if (Linked) fFiles.DeleteFile(Entry.Mp3Path);
  if (Plan.NamesDiffer) {
    std::vector<String> paths;
    for (const TSmilEdit& edit : Plan.Edits) paths.push_back(edit.Path);
    fSmilIndex->Renamed(Plan.OldName, Plan.NewName, paths);
  }
  return true;
}

// Kept with the plan and printed once the changes it belongs among are
// made, so that the messages come in the order of the sections.
void TRenameRun::ReportProblem(const String& Message, const String& File, const String& Cause) {
  using K = TConsoleEvent::TKind;
  fPlan.Output.push_back({K::Beep, String()});
  fPlan.Output.push_back({K::Text, Message});
  fPlan.Output.push_back({K::KeyWait, String()});
  fPlan.Output.push_back({K::Line, String()});
  fPlan.Output.push_back({K::ErrorLine, CauseLine(File, Cause)});
}

void TRenameRun::ReportSmilError(const String& ASmilPath, const String& Cause) {
  ReportProblem(Format(u"Es trat ein Fehler beim Bearbeiten der SMIL-Datei \"%s\" auf, (Taste)...", {ASmilPath}),
                ASmilPath, Cause);
}

// ---------------------------------------------------------------------------
// After the renames: the playlist and the tags

namespace {

String RelativeToBook(const String& Path) {
  return Path.compare(0, InputDir.size(), InputDir) == 0 ? Path.substr(InputDir.size()) : Path;
}

bool IsSmilName(StringView Name) {
  constexpr StringView kSmil = u".smil";
  return Name.size() > kSmil.size() && SameText(Name.substr(Name.size() - kSmil.size()), kSmil);
}

}  // namespace

// Both are planned first, on the book as the renames left it (in a
// preview: as they would leave it), then journaled together and written,
// each file with an atomic replace: a stop leaves every file old or new
// and the journal naming it, so that /R gives back the old bytes.
void TRenameRun::FinishBook() {
  if (!fOptions.Playlist && !fOptions.Tags) return;
  std::vector<TJournalChange> changes;
  std::vector<TFileWrite> writes;
  if (fOptions.Playlist) PlanPlaylist(changes, writes);
  if (fOptions.Tags) PlanTags(changes, writes);
  if (fPreview || writes.empty()) return;
  try {
    fJournal.Begin(std::move(changes));
  } catch (const Exception& e) {
    // Nothing is written that the journal could not name.
    ++ExtrasFailed;
    ReportJournalProblem(e);
    return;
  }
  std::vector<bool> made;
  for (const TFileWrite& write : writes) made.push_back(WriteFile(write));
  fJournal.MarkApplied(made);
  fJournal.Finish();
}

void TRenameRun::ReportJournalProblem(const Exception& Error) {
  const String path = InputDir + String(kJournalName);
  ReportAtOnce(Format(u"Das Journal \"%s\" konnte nicht geschrieben werden, (Taste)...", {path}), path,
               CauseOf(Error));
}

void TRenameRun::ReportExtraProblem(const String& Message, const String& File, const String& Cause) {
  ++ExtrasFailed;
  ReportAtOnce(Message, File, Cause);
}

void TRenameRun::ReportAtOnce(const String& Message, const String& File, const String& Cause) {
  if (!fPreview) fConsole.Beep();
  fConsole.WriteText(Message);
  if (!fPreview) fConsole.WaitForKey();
  fConsole.WriteLine(u"");
  fConsole.WriteErrorLine(CauseLine(File, Cause));
}

// The clip times come from every SMIL file of the book's folder and every
// one a section led to: a recording a note plays from another file counts
// there too, and a stretch two files play counts once.
void TRenameRun::PlanPlaylist(std::vector<TJournalChange>& Changes, std::vector<TFileWrite>& Writes) {
  const String path = InputDir + PlaylistFileName(BookTitle(NccDocument), fOptions.PlayerNames, fNameScript);
  std::set<String> smilPaths;
  for (const String& name : fFiles.ListFiles(InputDir))
    if (IsSmilName(name)) smilPaths.insert(InputDir + name);
  for (const TTrack& track : fTracks) smilPaths.insert(track.SmilPath);
  std::map<String, TAudioLength> lengths;
  for (const String& smil : smilPaths) {
    try {
      AddClipLengths(LoadTextBytes(fFiles.ReadFileBytes(smil)).Text, lengths);
    } catch (const Exception&) {
      // A file that cannot be read gives no times; its recordings are
      // listed with an unknown length.
    }
  }
  std::vector<TPlaylistEntry> entries;
  for (const TTrack& track : fTracks) {
    TPlaylistEntry entry{RelativeToBook(track.Mp3Path), track.Title, std::nullopt};
    const auto length = lengths.find(entry.FileName);
    if (length != lengths.end() && length->second.Known && !length->second.Clips.empty())
      entry.Seconds = length->second.Seconds();
    entries.push_back(std::move(entry));
  }
  const std::string bytes = PlaylistBytes(entries);
  TFileStatus status;
  std::string old;
  const TFileRead read = fFiles.ReadFileWithStatus(path, status, old);
  if (read == TFileRead::Read && old == bytes) {
    fConsole.WriteLine(Format(u"Die Wiedergabeliste \"%s\" ist schon aktuell.", {path}));
    return;
  }
  // Only a write the run will make is announced.
  if (fPreview) fConsole.WriteLine(Format(u"Vorschau: Wiedergabeliste \"%s\"", {path}));
  if (read != TFileRead::Read && read != TFileRead::Missing) {
    const TFileError error = fFiles.LastError();
    ReportExtraProblem(Format(u"Die Wiedergabeliste \"%s\" konnte nicht geschrieben werden, (Taste)...", {path}),
                       path, error.Failed() ? FileErrorCause(error) : String(u"ist keine reguläre Datei"));
    return;
  }
  TJournalChange change;
  change.Kind = TJournalKind::Playlist;
  change.File.Name = RelativeToBook(path);
  change.File.OldExisted = read == TFileRead::Read;
  change.File.OldLength = old.size();
  change.File.OldHash = JournalHash(old);
  change.File.OldBytes = old;
  change.File.NewLength = bytes.size();
  change.File.NewHash = JournalHash(bytes);
  Changes.push_back(std::move(change));
  Writes.push_back({path, bytes, false, old.size(), JournalHash(old)});
}

// Each file is read and tagged in memory here, but only its new tag is
// kept: the audio is read again when the file is written, so that a book
// of long recordings is never held in memory whole.
void TRenameRun::PlanTags(std::vector<TJournalChange>& Changes, std::vector<TFileWrite>& Writes) {
  TTrackTags tags;
  tags.Album = BookTitle(NccDocument);
  tags.Artist = BookCreator(NccDocument);
  tags.AlbumArtist = tags.Artist;
  tags.Volume = BookVolume(NccDocument);
  tags.Year = BookYear(NccDocument);
  tags.TrackCount = static_cast<int>(fTracks.size());
  for (size_t i = 0; i < fTracks.size(); ++i) {
    const String& path = fTracks[i].Mp3Path;
    tags.Title = fTracks[i].Title;
    tags.Track = static_cast<int>(i) + 1;
    std::string bytes;
    std::string tagged;
    try {
      bytes = fFiles.ReadFileBytes(path);
      tagged = TagMp3Bytes(bytes, tags);
    } catch (const Exception& e) {
      ReportExtraProblem(
          Format(u"Die MP3-Datei \"%s\" konnte nicht mit ID3-Tags versehen werden, (Taste)...", {path}), path,
          CauseOf(e));
      continue;
    }
    // A file that carries these tags already is not written again, and the
    // preview does not announce it.
    if (tagged == bytes) continue;
    if (fPreview) {
      ShowTagsPreview(path, tags);
      ++TagsWritten;
    }
    TJournalChange change;
    change.Kind = TJournalKind::Tags;
    change.File.Name = RelativeToBook(path);
    change.File.OldLength = bytes.size();
    change.File.OldHash = JournalHash(bytes);
    change.File.OldBytes = bytes.substr(0, Id3v2TagEnd(bytes));
    change.File.NewLength = tagged.size();
    change.File.NewHash = JournalHash(tagged);
    Changes.push_back(std::move(change));
    Writes.push_back({path, tagged.substr(0, Id3v2TagEnd(tagged)), true, bytes.size(), JournalHash(bytes)});
  }
}

void TRenameRun::ShowTagsPreview(const String& Path, const TTrackTags& Tags) {
  String line = Format(u"Vorschau: ID3-Tags für \"%s\": Titel \"%s\", Nummer \"%s\"",
                       {Path, Tags.Title, TrackText(Tags.Track, Tags.TrackCount)});
  if (!Tags.Album.empty()) line += Format(u", Album \"%s\"", {Tags.Album});
  if (!Tags.Artist.empty()) line += Format(u", Interpret \"%s\"", {Tags.Artist});
  if (!Tags.Volume.empty()) line += Format(u", Teil \"%s\"", {Tags.Volume});
  if (!Tags.Year.empty()) line += Format(u", Jahr \"%s\"", {Tags.Year});
  fConsole.WriteLine(line + Format(u", Genre \"%s\"", {String(kAudiobookGenre)}));
}

bool TRenameRun::WriteFile(const TFileWrite& Write) {
  try {
    if (!Write.TagOnly) {
      fReal.ReplaceFileAtomically(Write.Path, Write.Bytes);
      fConsole.WriteLine(Format(u"Die Wiedergabeliste \"%s\" wurde geschrieben.", {Write.Path}));
      return true;
    }
    const std::string bytes = fReal.ReadFileBytes(Write.Path);
    if (bytes.size() != Write.OldLength || JournalHash(bytes) != Write.OldHash) {
      ReportExtraProblem(
          Format(u"Die MP3-Datei \"%s\" konnte nicht mit ID3-Tags versehen werden, (Taste)...", {Write.Path}),
          Write.Path, u"wurde während des Laufs geändert");
      return false;
    }
    fReal.ReplaceFileAtomically(Write.Path, Write.Bytes + bytes.substr(Id3v2TagEnd(bytes)));
    ++TagsWritten;
    return true;
  } catch (const Exception& e) {
    ReportExtraProblem(Format(Write.TagOnly
                                  ? u"Die MP3-Datei \"%s\" konnte nicht mit ID3-Tags versehen werden, (Taste)..."
                                  : u"Die Wiedergabeliste \"%s\" konnte nicht geschrieben werden, (Taste)...",
                              {Write.Path}),
                       Write.Path, CauseOf(e));
    return false;
  }
}

void TRenameRun::ShowSummary() const {
  fConsole.WriteLine(u"");
  fConsole.WriteLine(Format(u"SMIL-Dateien geändert: %s", {GroupThousands(ChangedCount)}));
  fConsole.WriteLine(Format(u"SMIL-Dateien Fehler: %s", {GroupThousands(FailedCount)}));
  if (fOptions.Tags)
    fConsole.WriteLine(Format(u"MP3-Dateien mit neuen ID3-Tags: %s", {GroupThousands(TagsWritten)}));
  if (fOptions.Tags || fOptions.Playlist)
    fConsole.WriteLine(Format(u"Wiedergabeliste und ID3-Tags Fehler: %s", {GroupThousands(ExtrasFailed)}));
  if (FailedCount == 0 && ExtrasFailed == 0)
    fConsole.WriteLine(Format(u"Die Indatei \"%s\" wurde erfolgreich geändert!", {InputFile}));
  else
    fConsole.WriteLine(Format(u"Es traten Fehler beim Ändern der Indatei \"%s\" auf!", {InputFile}));
}

}  // namespace trelmo
