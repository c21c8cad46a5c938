// Helpers of the renamer's tests that need nothing from the system: the
// texts of small books, the lines the program prints, and a console that
// records them. They build for Windows as well.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/Trelmo.h"
#include "common/BookCheck.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo::apptest {

// The program's output from the loading line on (the banner is the shell's
// business and tested there).
inline std::string AfterBanner(const std::string& out) {
  const size_t at = out.find("Lade \"");
  return at == std::string::npos ? out : out.substr(at);
}

// What ends a line on the console of this platform.
inline std::string LineBreak() { return ToUtf8(ConsoleLineBreak()); }

inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + LineBreak();
  return text;
}

// The four closing lines of a run.
inline std::string Summary(int changed, int failed, const std::string& ncc = "ncc.html") {
  return Lines({"", "SMIL-Dateien ge\xC3\xA4ndert: " + std::to_string(changed),
                "SMIL-Dateien Fehler: " + std::to_string(failed),
                failed == 0 ? "Die Indatei \"" + ncc + "\" wurde erfolgreich ge\xC3\xA4ndert!"
                            : "Es traten Fehler beim \xC3\x84ndern der Indatei \"" + ncc + "\" auf!"});
}

// A problem report as the console shows it: the message, the key wait, then
// the empty line.
inline std::string Problem(const std::string& message) { return message + LineBreak(); }
inline std::string MissingSmil(const std::string& path) {
  return Problem("Die SMIL-Datei \"" + path + "\" existiert nicht, (Taste)...");
}
inline std::string NoTitle(const std::string& path) {
  return Problem("Kein Titel bei der SMIL-Datei \"" + path + "\" gefunden, (Taste)...");
}
inline std::string NoMp3(const std::string& path) {
  return Problem("Keine MP3-Datei in der SMIL-Datei \"" + path + "\" gefunden, (Taste)...");
}
inline std::string RenameFailed(const std::string& from, const std::string& to) {
  return Problem("Die MP3-Datei \"" + from + "\" konnte nicht in \"" + to + "\" umbenannt werden, (Taste)...");
}
inline std::string SmilFailed(const std::string& path) {
  return Problem("Es trat ein Fehler beim Bearbeiten der SMIL-Datei \"" + path + "\" auf, (Taste)...");
}

// An NCC file around the given body lines (UTF-8, CR LF).
inline std::string Ncc(const std::string& body) {
  return "<html><head><title>Buch</title>\r\n<meta name=\"ncc:charset\" content=\"utf-8\">\r\n</head><body>\r\n" +
         body + "\r\n</body></html>\r\n";
}
inline std::string Anchor(const std::string& href, const std::string& title, const std::string& tag = "h1") {
  return "<" + tag + "><a href=\"" + href + "\">" + title + "</a></" + tag + ">\r\n";
}
// A DAISY 2.02 style SMIL file whose audio elements play `sources` in turn.
inline std::string Smil(std::initializer_list<std::string> sources, const std::string& lineBreak = "\r\n") {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + lineBreak + "<smil><head>" + lineBreak +
                     "<meta name=\"dc:format\" content=\"Daisy 2.02\" />" + lineBreak + "</head><body><seq>" +
                     lineBreak;
  int n = 0;
  for (const std::string& src : sources) {
    ++n;
    text += "<par endsync=\"last\" id=\"p" + std::to_string(n) + "\"><text src=\"ncc.html#h\" id=\"t" +
            std::to_string(n) + "\"/>" + lineBreak + "<audio src=\"" + src +
            "\" clip-begin=\"npt=0.000s\" clip-end=\"npt=5.000s\" id=\"a" + std::to_string(n) + "\"/></par>" +
            lineBreak;
  }
  return text + "</seq></body></smil>" + lineBreak;
}

// Bytes that stand for an MP3 file; unique per name so a test sees which
// recording ended up under which name.
inline std::string Audio(const std::string& name) { return "ID3-" + name; }

using test::TRecordingConsole;

// The book whose NCC file is `ncc.html` in `directory` (as the program
// names it: "" or ending in a delimiter).
inline TBookPaths BookIn(const String& directory = String()) { return {directory + u"ncc.html", directory}; }

// Runs the renamer in this process on `ncc.html` in `directory` of
// `files`; returns what it printed.
inline std::string RunRenamerOn(TFileSystem& files, const String& directory = String()) {
  TRecordingConsole console;
  RunRenamer(files, console, TRunOptions{.Book = BookIn(directory)});
  return console.Out();
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The names of the files of `directory` ending in `extension`.
inline std::set<std::string> NamesEndingIn(TFileSystem& files, const String& directory, const std::string& extension) {
  std::set<std::string> names;
  for (const String& name : files.ListFiles(directory))
    if (EndsWith(ToUtf8(name), extension)) names.insert(ToUtf8(name));
  return names;
}

// The audio sources of a SMIL text in order (found by hand: std::regex is
// slow enough under the sanitizers to dominate the crash test).
inline std::vector<std::string> Sources(const std::string& text) {
  std::vector<std::string> found;
  const std::string mark = "<audio src=\"";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    at += mark.size();
    const size_t end = text.find('"', at);
    if (end == std::string::npos) break;
    found.push_back(text.substr(at, end - at));
    at = end;
  }
  return found;
}

// What a book is before a run, to tell afterwards whether it is still
// consistent (the checks are in common/BookCheck.h, which the whole-book
// fuzz target shares).
class TBookState {
 public:
  TBookState(TFileSystem& files, const String& directory) : fFiles(files), fSnapshot(files, directory) {}

  // Every SMIL file is whole and still plays its recordings in order (so it
  // is its old text or that text with names replaced), every name it gives
  // that reached a recording still does, no recording is lost or copied and
  // no temporary file is left.
  void ExpectConsistent() const {
    for (const std::string& problem : fSnapshot.Problems(fFiles)) ADD_FAILURE() << problem;
  }

 private:
  TFileSystem& fFiles;
  test::TBookSnapshot fSnapshot;
};

}  // namespace trelmo::apptest
