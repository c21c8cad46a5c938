// The argument check and the usage text.
#include "app/CommandLine.h"

#include "app/Id3Tags.h"
#include "app/Journal.h"
#include "app/Transliteration.h"
#include "platform/Console.h"
#include "platform/FileNames.h"
#include "support/LumConst.h"
#include "support/LumKonsole.h"
#include "support/LumParameter.h"

namespace trelmo {

namespace {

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
constexpr StringView kCoverSwitch = u"/B";

String ExecutableName() { return ExtractFileName(GetModuleFileName()); }

// Every absolute POSIX path starts with the switch character, so a path
// is recognised before the splitter sees it: an argument with "/" after
// its first character, or one that names something that exists, is one
// file argument as it stands. "/?", "/h" and "/x" stay switches. The
// usual long options are switches whatever exists; a book file really
// named "-h" is still reachable as "./-h".
void SplitArguments(const std::vector<String>& Arguments, TFileSystem& FileSystem, std::vector<String>& Files,
                    std::vector<String>& Switches) {
  for (const String& argument : Arguments) {
    if (Trim(argument).empty()) continue;
    if (argument == kLongHelp || argument == kShortHelp || argument == kLongVersion || argument == kLongPreview ||
        argument == kLongUndo) {
      Switches.push_back(argument);
    } else if (argument.find(u'/', 1) != String::npos || FileSystem.PathExists(argument)) {
      Files.push_back(argument);
    } else {
      // One argument at a time, so that the switches stay in the order
      // they were given in; the splitter never joins two arguments.
      const TParamClass params({argument}, TCharSet{u'/'}, true);
      for (int i = 1; i <= params.DateienCount(); ++i) Files.push_back(params.GetDateien(i));
      for (int i = 1; i <= params.ParameterCount(); ++i) Switches.push_back(params.GetParameter(i));
    }
  }
}

bool HelpAsked(const std::vector<String>& Switches) {
  for (const String& s : Switches)
    if (s == kHelpSwitch1 || s == kHelpSwitch2 || s == kLongHelp || s == kShortHelp) return true;
  return false;
}

// What the switches ask for, before the input file is looked at.
struct TSwitches {
  bool Version = false;
  bool Undo = false;
  TRunOptions Run;
  // The first switch this build cannot carry out, and what it lacks.
  String Unsupported;
  String Missing;
};

// False, after the usage text and an error line, at the first switch the
// program does not know.
bool ReadSwitches(const std::vector<String>& Switches, TSwitches& Read) {
  for (const String& s : Switches) {
    if (s == kPreviewSwitch || s == kLongPreview) {
      Read.Run.Preview = true;
    } else if (s == kUndoSwitch || s == kLongUndo) {
      Read.Undo = true;
    } else if (s == kPlaylistSwitch) {
      Read.Run.Playlist = true;
    } else if (s == kTagsSwitch) {
      Read.Run.Tags = true;
      if (Read.Unsupported.empty() && !Id3TagsAvailable()) {
        Read.Unsupported = s;
        Read.Missing = u"keine ID3-Tags schreiben";
      }
    } else if (s == kPlayerNamesSwitch) {
      Read.Run.PlayerNames = true;
      if (Read.Unsupported.empty() && !TransliterationAvailable()) {
        Read.Unsupported = s;
        Read.Missing = u"keine Titel in ASCII umschreiben";
      }
    } else if (s == kCoverSwitch) {
      Read.Run.Cover = true;
    } else if (s == kLongVersion) {
      Read.Version = true;
    } else {
      ShowUsage(true);
      WriteLine(Format(u"Der Parameter \"%s\" existiert nicht!", {s}));
      return false;
    }
  }
  return true;
}

}  // namespace

void ShowUsage(bool Beep) {
  if (Beep) MessageBeep(0);
  const String exe = ExecutableName();
  WriteLine(u"Dieses Programm ändert MP3-Dateinamen einer DAISY-CD in Titelnamen.");
  WriteLine(u"");
  WriteLine(Format(u"Syntax: %s <Indatei> [%s] [%s] [%s] [%s] [%s] [%s [<Bilddatei>]] [%s|%s]",
                   {exe, kPreviewSwitch, kUndoSwitch, kPlaylistSwitch, kTagsSwitch, kPlayerNamesSwitch, kCoverSwitch,
                    kHelpSwitch1, kHelpSwitch2}));
  WriteLine(u"");
  WriteLine(Format(u"%s     =  Zu ladende NCC-Datei der DAISY-CD.", {u"Indatei"}));
  WriteLine(Format(u"%s          =  Vorschau: zeigt, was geändert würde, und ändert nichts.", {kPreviewSwitch}));
  WriteLine(Format(u"%s          =  Rückgängig: stellt die alten Namen und SMIL-Dateien wieder her.", {kUndoSwitch}));
  WriteLine(Format(u"%s          =  Wiedergabeliste: schreibt \"<Buchtitel>.m3u8\" neben die NCC-Datei.", {kPlaylistSwitch}));
  WriteLine(Format(u"%s          =  ID3-Tags: Titel, Nummer, Buchtitel und Autor in jede MP3-Datei.", {kTagsSwitch}));
  WriteLine(Format(u"%s          =  Namen für einfache Player: nur ASCII, höchstens 64 Zeichen.", {kPlayerNamesSwitch}));
  WriteLine(Format(u"%s          =  Titelbild: schreibt \"folder.jpg\", mit %s auch in jede MP3-Datei;",
                   {kCoverSwitch, kTagsSwitch}));
  WriteLine(u"              ohne <Bilddatei> ein Bild des Buchordners namens cover, front,");
  WriteLine(u"              titelbild oder folder (.jpg, .jpeg, .png).");
  WriteLine(Format(u"%s oder %s  =  Zeigt diese Hilfe.", {kHelpSwitch1, kHelpSwitch2}));
  WriteLine(u"");
  WriteLine(Format(u"Jeder Lauf schreibt die alten Namen in die Datei \"%s\" neben der NCC-Datei;", {kJournalName}));
  WriteLine(Format(u"%s liest sie und macht alle Läufe rückgängig.", {kUndoSwitch}));
  WriteLine(u"");
  WriteLine(Format(u"Beispiel: %s %s", {exe, u"ncc.html"}));
  WriteLine(u"");
}

TArgumentCheck CheckArguments(TCommandLine& Parsed, TFileSystem& FileSystem) {
  return CheckArguments(CommandLineArguments(), Parsed, FileSystem);
}

TArgumentCheck CheckArguments(const std::vector<String>& Arguments, TCommandLine& Parsed, TFileSystem& FileSystem) {
  Parsed = TCommandLine{};
  std::vector<String> files;
  std::vector<String> switches;
  SplitArguments(Arguments, FileSystem, files, switches);
  // A request for help wins wherever it stands; then the first switch the
  // program does not know is an error; the preview goes with one file.
  if (HelpAsked(switches)) {
    ShowUsage(false);
    return TArgumentCheck::UsageShown;
  }
  TSwitches read;
  if (!ReadSwitches(switches, read)) return TArgumentCheck::Rejected;
  if (read.Version) return TArgumentCheck::VersionShown;
  if (!read.Unsupported.empty()) {
    // Not a mistake on the command line, so no usage text: one line that
    // says what this build lacks.
    MessageBeep(0);
    WriteLine(Format(u"Der Parameter \"%s\" wird nicht unterstützt: dieses Trelmo kann %s!",
                     {read.Unsupported, read.Missing}));
    return TArgumentCheck::Rejected;
  }
  // With /B a second file is the cover picture.
  if (files.size() != 1 && !(read.Run.Cover && files.size() == 2)) {
    ShowUsage(true);
    WriteLine(u"Es muss eine Indatei angegeben werden!");
    return TArgumentCheck::Rejected;
  }
  Parsed.Run.Book.NccFile = files.front();
  if (!FileSystem.FileExists(Parsed.Run.Book.NccFile)) {
    MessageBeep(0);
    WriteLine(Format(u"Die Indatei \"%s\" existiert nicht!", {Parsed.Run.Book.NccFile}));
    return TArgumentCheck::Rejected;
  }
  read.Run.Book = {files.front(), ExtractFilePath(files.front())};
  Parsed.Undo = read.Undo;
  Parsed.Run = read.Run;
  if (files.size() == 2) Parsed.Run.CoverFile = files[1];
  return TArgumentCheck::Accepted;
}

}  // namespace trelmo
