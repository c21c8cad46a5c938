// The command line: which file is the book's NCC file, and what the run
// is asked to do with it.
#pragma once

#include <vector>

#include "app/BookPaths.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

// The book a run works on, and what it does besides the renames.
struct TRunOptions {
  TBookPaths Book = {};
  // /V or --dry-run: the run shows what it would do and changes nothing.
  bool Preview = false;
  // /L: a playlist of the book; /T: ID3 tags in its MP3 files.
  bool Playlist = false;
  bool Tags = false;
  // /A: new names from PlayerSafeFileName (ASCII, at most 64 characters)
  // instead of the title rules.
  bool PlayerNames = false;
  // /B: the cover in the tags (with /T) and as folder.jpg; from
  // CoverFile when a second file was named, else looked for in the
  // book's folder.
  bool Cover = false;
  String CoverFile = String();
};

// The command line as the argument check read it.
struct TCommandLine {
  // /R or --undo: the changes the book's journal names are reverted.
  bool Undo = false;
  TRunOptions Run;
};

// What the argument check found and did.
enum class TArgumentCheck {
  Accepted,      // the command line is complete; nothing printed
  UsageShown,    // the usage text was asked for and printed
  VersionShown,  // --version: the banner already said it all
  Rejected       // an argument error was printed
};

void ShowUsage(bool Beep);
// Checks the process's own arguments into `Parsed`; the input file is
// looked for in `FileSystem`. The options are set only when the result is
// Accepted; the input file (Run.Book.NccFile) whenever exactly one was
// named.
TArgumentCheck CheckArguments(TCommandLine& Parsed, TFileSystem& FileSystem);
// The same check over the given arguments (argv[1..]).
TArgumentCheck CheckArguments(const std::vector<String>& Arguments, TCommandLine& Parsed,
                              TFileSystem& FileSystem = DefaultFileSystem());

}  // namespace trelmo
