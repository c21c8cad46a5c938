// The planned run against the section-by-section one, on generated books
// in memory: the run that plans every section first and applies the plan
// in phases prints the same, counts the same and leaves the same names and
// bytes as the run that renames each section as it comes (the way a volume
// without hard links is handled, by renaming and undoing). The preview
// prints that run's output with a line per rename and changes nothing.
// Nothing here needs the system, so these tests run in the Windows build.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/RenamePlan.h"
#include "app/RenamerTestSupport.h"
#include "app/Trelmo.h"
#include "app/Undo.h"
#include "common/FaultFileSystem.h"
#include "common/MemoryFileSystem.h"
#include "platform/FileSystem.h"

namespace trelmo {
namespace {

using namespace apptest;
using test::TFault;
using test::TFaultFileSystem;
using test::TMemoryFileSystem;
using F = TFileOperation;
using K = TErrorKind;
using Files = std::map<String, std::string>;

// A book made from a seed: sections whose SMIL files may share a
// recording, page and note anchors, note bodies in a SMIL file no anchor
// reaches, names already in the shape the run gives (of the section or of
// a neighbour: shifted), files in the way of a new name, and sections the
// run refuses or cannot resolve.
Files GenerateBook(uint32_t seed, int sections) {
  std::mt19937 random(seed);
  auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
  Files book;
  std::string body;
  std::vector<std::string> notes;
  std::vector<std::string> mp3s;
  const std::string width = sections >= 10 ? "0" : "";
  for (int k = 1; k <= sections; ++k) {
    const std::string id = "s" + std::to_string(k);
    std::string title = "Teil " + std::to_string(k);
    std::string mp3 = id + ".mp3";
    if (chance(10)) mp3 = width + std::to_string(k) + "_Teil_" + std::to_string(k) + ".mp3";  // already named
    if (chance(10)) mp3 = width + std::to_string(k + 1) + "_Teil_" + std::to_string(k + 1) + ".mp3";  // shifted
    if (!mp3s.empty() && chance(8)) mp3 = mp3s[random() % mp3s.size()];  // shared recording
    if (chance(5)) title = "a|b";                                      // refused by the file system
    if (chance(4)) title = "";                                         // no title
    std::string smil = Smil({mp3});
    if (chance(3)) smil = "<smil><body><audio src=sub/" + mp3 + " /></body></smil>";  // unquoted
    if (chance(3)) smil += std::string(1, '\0');                       // NUL: refused
    const bool missingSmil = chance(4);
    if (!missingSmil) book[FromUtf8(id + ".smil")] = smil;
    if (!chance(4)) book[FromUtf8(mp3)] = Audio(mp3);  // else: the recording is missing
    mp3s.push_back(mp3);
    body += Anchor(id + ".smil#h", title);
    if (chance(30)) body += "<span class=\"page-normal\"><a href=\"" + id + ".smil#p\">" + std::to_string(k) + "</a></span>\r\n";
    if (chance(15)) notes.push_back(mp3);
    if (chance(5)) book[FromUtf8(width + std::to_string(k) + "_Teil_" + std::to_string(k) + ".mp3")] = "belegt";
  }
  std::string noteText = Smil({});
  std::string pars;
  for (const std::string& n : notes) pars += "<par><audio src=\"" + n + "\" id=\"n\"/></par>\r\n";
  noteText.insert(noteText.find("</seq>"), pars);
  book[u"notes.smil"] = noteText;
  book[u"ncc.html"] = Ncc(body);
  return book;
}

void Fill(TMemoryFileSystem& files, const Files& book) {
  for (const auto& [path, bytes] : book) files.AddFile(path, bytes);
}

struct TRun {
  std::string Out;
  int Beeps = 0;
  int KeyWaits = 0;
  bool Ok = false;
  Files After;
};

TRun RunOn(TMemoryFileSystem& book, TFileSystem& files, bool preview = false) {
  TRecordingConsole console;
  TRun run;
  run.Ok = RunRenamer(files, console, TRunOptions{.Book = BookIn(), .Preview = preview});
  run.Out = console.Out();
  run.Beeps = console.Beeps();
  run.KeyWaits = console.KeyWaits();
  run.After = book.Files();
  return run;
}

// The run planned and applied against the run section by section (a
// volume without hard links), on the same book with the same faults; and
// a second run over the result, which must agree as well.
// What a run said last about each file its problems name, and its summary.
// A part of the plan that failed while applied is planned anew, and the
// problems it then meets are shown again where they changed (a section
// after the failed one is numbered one lower): the run's last word on a
// file is what happened to it.
std::map<std::string, std::string> FinalProblems(const std::string& out) {
  std::map<std::string, std::string> last;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (line.find("(Taste)") != std::string::npos && close != std::string::npos)
      last[line.substr(open, close - open + 1)] = line;
  }
  // From the counts on (the lines end in CR LF on Windows).
  const size_t summary = out.rfind("SMIL-Dateien ge");
  last["summary"] = out.substr(summary == std::string::npos ? 0 : summary);
  return last;
}

void ExpectSameAsSectionBySection(const Files& book, const std::vector<TFault>& faults) {
  TMemoryFileSystem planned;
  Fill(planned, book);
  TMemoryFileSystem sequential;
  sequential.SetHardLinks(false);
  Fill(sequential, book);
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    TFaultFileSystem plannedFiles(planned, pass == 1 ? faults : std::vector<TFault>{});
    TFaultFileSystem sequentialFiles(sequential, pass == 1 ? faults : std::vector<TFault>{});
    const TRun a = RunOn(planned, plannedFiles);
    const TRun b = RunOn(sequential, sequentialFiles);
    if (faults.empty() || pass == 2) {
      EXPECT_EQ(a.Out, b.Out);
      EXPECT_EQ(a.Beeps, b.Beeps);
      EXPECT_EQ(a.KeyWaits, b.KeyWaits);
    } else {
      EXPECT_EQ(FinalProblems(a.Out), FinalProblems(b.Out)) << a.Out << "\n" << b.Out;
    }
    EXPECT_EQ(a.Ok, b.Ok);
    // The journals may differ: a SMIL file several sections rewrite keeps
    // its old bytes once per part of the plan, and the run section by
    // section makes fewer parts. Both undo to the same book, below.
    Files bookA = a.After;
    Files bookB = b.After;
    bookA.erase(u"trelmo-journal.txt");
    bookB.erase(u"trelmo-journal.txt");
    EXPECT_EQ(bookA, bookB);
    EXPECT_EQ(a.After.count(u"trelmo-journal.txt"), b.After.count(u"trelmo-journal.txt"));
    // Once a link is refused, each section is renamed on its own.
    EXPECT_LE(sequentialFiles.CallCount(F::Link), 1);
    EXPECT_GE(sequentialFiles.CallCount(F::Move), plannedFiles.CallCount(F::Move));
  }
  for (TMemoryFileSystem* undone : {&planned, &sequential}) {
    TRecordingConsole console;
    EXPECT_TRUE(RunUndo(*undone, console, BookIn())) << console.Out();
    EXPECT_EQ(undone->Files(), book);
  }
}

TEST(RenamerPlan, GeneratedBooksComeOutAsWhenRenamedSectionBySection) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectSameAsSectionBySection(GenerateBook(seed, 4 + static_cast<int>(seed % 23)), {});
    if (HasFatalFailure()) return;
  }
}

// A failure while applying: the section fails alone with its message, in
// its place, and the sections after it are numbered as if it had failed
// when renamed on its own.
TEST(RenamerPlan, FailuresWhileApplyingComeOutAsWhenRenamedSectionBySection) {
  const Files book = GenerateBook(7, 20);
  std::vector<String> smilFiles;
  for (const auto& [path, bytes] : book)
    if (path.size() > 5 && path.substr(path.size() - 5) == u".smil") smilFiles.push_back(path);
  for (const String& path : smilFiles) {
    for (const K kind : {K::NoSpace, K::IoError}) {
      SCOPED_TRACE(ToUtf8(path));
      ExpectSameAsSectionBySection(book, {{F::Replace, path, 1, SystemErrorCode(kind)}});
    }
  }
  // Two failures in one run, far apart.
  ExpectSameAsSectionBySection(book, {{F::Replace, u"s3.smil", 1, SystemErrorCode(K::NoSpace)},
                                      {F::Replace, u"s17.smil", 1, SystemErrorCode(K::ReadOnly)}});
}

// A later section takes the name an earlier one gives up: the link of the
// later name can only be made once the earlier old name is gone, so the
// plan is applied in two parts.
TEST(RenamerPlan, ANameFreedByAnEarlierSectionIsTakenInALaterPart) {
  TMemoryFileSystem book;
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#h", "Eins") + Anchor("b.smil#h", "Zwei")));
  book.AddFile("a.smil", Smil({"2_Zwei.mp3"}));
  book.AddFile("b.smil", Smil({"b.mp3"}));
  book.AddFile("2_Zwei.mp3", Audio("a"));
  book.AddFile("b.mp3", Audio("b"));
  TFaultFileSystem files(book);
  const TRun run = RunOn(book, files);
  EXPECT_EQ(run.Out, "Lade \"ncc.html\"...OK." + LineBreak() + Summary(2, 0));
  EXPECT_EQ(book.Bytes("1_Eins.mp3"), Audio("a"));
  EXPECT_EQ(book.Bytes("2_Zwei.mp3"), Audio("b"));
  EXPECT_EQ(book.Bytes("b.smil"), Smil({"2_Zwei.mp3"}));
  EXPECT_EQ(files.CallCount(F::Link), 2);
}

// Planning asks the disk nothing: the folder is read once, and whether a
// new name is free, or a SMIL file is missing, is answered from what was
// read. Every look before the first change is one of that read.
TEST(RenamerPlan, PlanningAsksTheDiskNothingAfterTheFolderIsRead) {
  TMemoryFileSystem book;
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#h", "Eins") + Anchor("b.smil#h", "Zwei") +
                               Anchor("fehlt.smil#h", "Drei")));
  book.AddFile("a.smil", Smil({"a.mp3"}));
  book.AddFile("b.smil", Smil({"b.mp3"}));
  book.AddFile("a.mp3", Audio("a"));
  book.AddFile("b.mp3", Audio("b"));
  TFaultFileSystem files(book);
  const TRun run = RunOn(book, files);
  EXPECT_EQ(book.Bytes("1_Eins.mp3"), Audio("a"));
  EXPECT_EQ(book.Bytes("2_Zwei.mp3"), Audio("b"));
  EXPECT_NE(run.Out.find(MissingSmil("fehlt.smil")), std::string::npos) << run.Out;

  const std::vector<test::TFileCall>& calls = files.Calls();
  const auto firstLink = std::find_if(calls.begin(), calls.end(), [](const test::TFileCall& c) { return c.Operation == F::Link; });
  ASSERT_NE(firstLink, calls.end());
  std::map<String, int> looks;
  int listings = 0;
  for (auto call = calls.begin(); call != firstLink; ++call) {
    if (call->Operation == F::Status) ++looks[call->Path];
    if (call->Operation == F::List) ++listings;
  }
  // One listing for what a stopped run may have left, one for the plan.
  EXPECT_EQ(listings, 2);
  for (const char16_t* unasked : {u"1_Eins.mp3", u"2_Zwei.mp3", u"3_Drei.mp3", u"fehlt.smil"})
    EXPECT_EQ(looks.count(unasked), 0u) << ToUtf8(unasked);
  for (const auto& [path, count] : looks) EXPECT_LE(count, 1) << ToUtf8(path);
  EXPECT_EQ(looks.count(u"a.mp3"), 1u);
}

// Which names the folder read answers, and which it leaves to the disk:
// those the disk may find where the listing has none.
TEST(RenamerPlan, TheFolderReadLeavesToTheDiskWhatTheListingCannotTell) {
  TMemoryFileSystem book;
  book.AddFile("ncc.html", Ncc(""));
  book.AddFile("a.mp3", Audio("a"));
  book.AddFile("Kapitel.mp3", Audio("k"));
  TFaultFileSystem files(book);
  TPlanningFileSystem planning(files);
  planning.ReadFolder(u"");
  const bool foldsCase = SameFileName(u"a", u"A");
  struct TCase {
    const char16_t* Path;
    bool Exists;
    bool AskedOfTheDisk;
  };
  for (const TCase& c : std::initializer_list<TCase>{
           {u"a.mp3", true, false},
           {u"neu.mp3", false, false},
           // Another spelling of a listed name: the volume may ignore case.
           {u"KAPITEL.MP3", foldsCase, !foldsCase},
           // The short form of a long name on a FAT or NTFS volume.
           {u"KAPITE~1.MP3", false, true},
           // A name the volume refuses answers with a code of its own.
           {u"a?b.mp3", false, true},
           {u"unter/a.mp3", false, true},
       }) {
    SCOPED_TRACE(ToUtf8(c.Path));
    const int64_t before = files.CallCount(F::Status);
    TFileStatus status;
    EXPECT_EQ(planning.GetFileStatus(c.Path, status), c.Exists);
    EXPECT_EQ(files.CallCount(F::Status) > before, c.AskedOfTheDisk);
    if (!c.Exists && !c.AskedOfTheDisk) {
      EXPECT_EQ(planning.LastError().Code, SystemErrorCode(K::NotFound));
    }
  }
  // A name the plan gives is there for the plan, and listed with the rest.
  ASSERT_FALSE(planning.CreateHardLink(u"a.mp3", u"1_Eins.mp3").Failed());
  EXPECT_TRUE(planning.FileExists(u"1_Eins.mp3"));
  const std::vector<String> names = planning.ListFiles(u"");
  EXPECT_EQ(std::set<String>(names.begin(), names.end()),
            (std::set<String>{u"ncc.html", u"a.mp3", u"Kapitel.mp3", u"1_Eins.mp3"}));
  // Once the plan is applied, the folder is read anew.
  book.AddFile("neu.mp3", Audio("n"));
  planning.Clear();
  planning.ReadFolder(u"");
  EXPECT_TRUE(planning.FileExists(u"neu.mp3"));
}

// Flushes per run do not grow with the book: one per phase.
TEST(RenamerPlan, AConstantNumberOfFlushes) {
  for (const int sections : {10, 1000}) {
    SCOPED_TRACE(sections);
    TMemoryFileSystem book;
    std::string body;
    for (int k = 1; k <= sections; ++k) {
      const std::string id = "s" + std::to_string(k);
      body += Anchor(id + ".smil#h", "Kapitel " + std::to_string(k));
      book.AddFile(id + ".smil", Smil({id + ".mp3"}));
      book.AddFile(id + ".mp3", Audio(id));
    }
    book.AddFile("ncc.html", Ncc(body));
    const Files original = book.Files();
    TFaultFileSystem files(book);
    const TRun run = RunOn(book, files);
    EXPECT_TRUE(run.Ok);
    EXPECT_NE(run.Out.find("SMIL-Dateien ge\xC3\xA4ndert: " + ToUtf8(GroupThousands(sections)) + LineBreak()),
              std::string::npos);
    EXPECT_LE(files.CallCount(F::Flush), 8);
    EXPECT_GE(files.CallCount(F::Flush), 3);
    // Every SMIL file, and the journal before and after the changes.
    EXPECT_EQ(files.CallCount(F::Replace), sections + 2);

    // Without hard links the journal is still written once before the
    // changes and once after, not once per section.
    TMemoryFileSystem fat;
    fat.SetHardLinks(false);
    for (const auto& [path, bytes] : original) fat.AddFile(path, bytes);
    TFaultFileSystem fatFiles(fat);
    EXPECT_TRUE(RunOn(fat, fatFiles).Ok);
    EXPECT_EQ(fat.Files(), book.Files());
    EXPECT_LE(fatFiles.CallCount(F::Replace), sections + 4);
    // Nor are the SMIL files flushed one by one: only the journal is
    // written by calls that flush on their own.
    EXPECT_LE(fatFiles.CallCount(F::Flush), 8);
    EXPECT_LE(fatFiles.AtomicReplaces(), 3);
    TFaultFileSystem fatUndo(fat);
    TRecordingConsole fatConsole;
    EXPECT_TRUE(RunUndo(fatUndo, fatConsole, BookIn())) << fatConsole.Out();
    EXPECT_EQ(fat.Files(), original);
    EXPECT_LE(fatUndo.CallCount(F::Flush), 8);
    EXPECT_LE(fatUndo.AtomicReplaces(), 3);

    // The undo flushes as the run does.
    TFaultFileSystem undoFiles(book);
    TRecordingConsole console;
    EXPECT_TRUE(RunUndo(undoFiles, console, BookIn())) << console.Out();
    EXPECT_EQ(book.Files(), original);
    EXPECT_LE(undoFiles.CallCount(F::Flush), 8);
  }
}

// Where applying the undo fails, what was applied stays and the rest is
// undone change by change: a failure that passes costs nothing, one that
// stays refuses its change alone.
// The book is back as it was, but a journal that cannot be removed still
// names the runs' changes: the undo says so and ends as failed; a later
// undo removes it.
TEST(RenamerPlan, AJournalTheUndoCannotRemoveIsTold) {
  const Files original = GenerateBook(7, 12);
  TMemoryFileSystem book;
  Fill(book, original);
  RunOn(book, book);
  const String journal(kJournalName);
  ASSERT_TRUE(book.FileExists(journal));
  TFaultFileSystem files(book);
  files.Add({F::Delete, journal, 1, SystemErrorCode(K::AccessDenied)});
  TRecordingConsole console;
  EXPECT_FALSE(RunUndo(files, console, BookIn()));
  EXPECT_NE(console.Out().find("Das Journal \"trelmo-journal.txt\" konnte nicht gel\xC3\xB6scht werden, es bleibt im "
                               "Buch, (Taste)..."),
            std::string::npos)
      << console.Out();
  EXPECT_NE(console.Err().find("trelmo: trelmo-journal.txt: "), std::string::npos) << console.Err();
  EXPECT_EQ(console.Beeps(), 1);
  Files left = book.Files();
  EXPECT_EQ(left.erase(journal), 1u);
  EXPECT_EQ(left, original);
  TRecordingConsole again;
  EXPECT_TRUE(RunUndo(book, again, BookIn())) << again.Out();
  EXPECT_EQ(book.Files(), original);
}

TEST(RenamerPlan, TheUndoGoesOnChangeByChangeWhereApplyingFails) {
  const Files original = GenerateBook(7, 12);
  for (const int failures : {1, 5}) {
    SCOPED_TRACE(std::to_string(failures) + " failures");
    TMemoryFileSystem book;
    Fill(book, original);
    // (Generated books have sections the run refuses.)
    RunOn(book, book);
    const Files afterRun = book.Files();
    // The SMIL file of the third section that got another name.
    String smil;
    int seen = 0;
    for (const auto& [path, bytes] : afterRun)
      if (EndsWith(ToUtf8(path), ".smil") && original.count(path) && original.at(path) != bytes && ++seen == 3) smil = path;
    ASSERT_FALSE(smil.empty());
    TFaultFileSystem files(book);
    for (int k = 1; k <= failures; ++k) files.Add({F::Replace, smil, k, SystemErrorCode(K::NoSpace)});
    TRecordingConsole console;
    const bool ok = RunUndo(files, console, BookIn());
    if (failures == 1) {
      EXPECT_TRUE(ok) << console.Out();
      EXPECT_EQ(book.Files(), original);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(console.Out().find("kann nicht r\xC3\xBC""ckg\xC3\xA4ngig gemacht werden"), std::string::npos) << console.Out();
    EXPECT_NE(console.Out().find("\xC3\x84nderungen abgelehnt: 1"), std::string::npos) << console.Out();
    // The refused change's files are as the run left them; a later undo
    // without the fault finishes.
    EXPECT_EQ(book.Bytes(smil), afterRun.at(smil));
    TRecordingConsole again;
    EXPECT_TRUE(RunUndo(book, again, BookIn())) << again.Out();
    EXPECT_EQ(book.Files(), original);
  }
}

// The preview prints what the run prints, with a line where each rename
// happens, changes nothing and ends as the run would.
TEST(RenamerPlan, ThePreviewShowsTheRunAndChangesNothing) {
  for (uint32_t seed = 100; seed <= 130; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Files generated = GenerateBook(seed, 3 + static_cast<int>(seed % 17));
    TMemoryFileSystem book;
    Fill(book, generated);
    std::map<String, uint32_t> permissions;
    for (const auto& [path, bytes] : generated) permissions[path] = book.Permissions(path);
    TFaultFileSystem files(book);
    const TRun preview = RunOn(book, files, true);
    EXPECT_EQ(preview.After, generated);
    for (const auto& [path, mode] : permissions) EXPECT_EQ(book.Permissions(path), mode) << ToUtf8(path);
    for (const test::TFileCall& call : files.Calls()) {
      // The lock on the book is no change to it.
      EXPECT_TRUE(call.Operation == F::Status || call.Operation == F::Read || call.Operation == F::List ||
                  call.Operation == F::Lock)
          << OperationName(call.Operation) << " " << ToUtf8(call.Path);
    }
    EXPECT_EQ(preview.Beeps, 0);
    EXPECT_EQ(preview.KeyWaits, 0);

    const TRun real = RunOn(book, book);
    EXPECT_EQ(preview.Ok, real.Ok);
    // Without its own lines the preview is the run's output.
    std::string withoutLines;
    std::vector<std::string> previewLines;
    size_t from = 0;
    while (from < preview.Out.size()) {
      size_t end = preview.Out.find(LineBreak(), from);
      end = end == std::string::npos ? preview.Out.size() : end + LineBreak().size();
      const std::string line = preview.Out.substr(from, end - from);
      if (line.rfind("Vorschau: \"", 0) == 0)
        previewLines.push_back(line);
      else
        withoutLines += line;
      from = end;
    }
    EXPECT_EQ(withoutLines, real.Out);
    // Each line names a rename the run made: the old name gone (or a
    // second name of the same recording), the new one holding it.
    for (const std::string& line : previewLines) {
      const size_t arrow = line.find("\" -> \"");
      ASSERT_NE(arrow, std::string::npos) << line;
      const std::string from1 = line.substr(11, arrow - 11);
      const std::string to = line.substr(arrow + 6, line.rfind('"') - arrow - 6);
      EXPECT_EQ(real.After.at(FromUtf8(to)), generated.at(FromUtf8(from1))) << line;
      // The old name is gone, unless a later section took it.
      const auto old = real.After.find(FromUtf8(from1));
      if (old != real.After.end()) {
        EXPECT_NE(old->second, generated.at(FromUtf8(from1))) << line;
      }
    }
  }
}

// A folder of the book carries the name a section's title gives: the
// plan finds it in the way, so the preview shows the failure the run
// reports, not a rename that only fails once applied.
TEST(RenamerPlan, AFolderInTheWayFailsInThePreviewAsInTheRun) {
  TMemoryFileSystem book;
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#h", "Eins") + Anchor("b.smil#h", "Zwei")));
  book.AddFile("a.smil", Smil({"a.mp3"}));
  book.AddFile("b.smil", Smil({"b.mp3"}));
  book.AddFile("a.mp3", Audio("a"));
  book.AddFile("b.mp3", Audio("b"));
  book.AddDirectory(u"1_Eins.mp3");
  const TRun preview = RunOn(book, book, true);
  const TRun real = RunOn(book, book);
  const std::string renameLine = "Vorschau: \"b.mp3\" -> \"1_Zwei.mp3\"" + LineBreak();
  ASSERT_NE(preview.Out.find(renameLine), std::string::npos) << preview.Out;
  std::string withoutLine = preview.Out;
  withoutLine.erase(withoutLine.find(renameLine), renameLine.size());
  EXPECT_EQ(withoutLine, real.Out);
  EXPECT_EQ(preview.Out.find("Vorschau: \"a.mp3\""), std::string::npos) << preview.Out;
  EXPECT_NE(real.Out.find("\"a.mp3\" konnte nicht in \"1_Eins.mp3\" umbenannt werden"), std::string::npos) << real.Out;
  EXPECT_EQ(book.Bytes("a.mp3"), Audio("a"));
  EXPECT_EQ(book.Bytes("1_Zwei.mp3"), Audio("b"));
}

// Over generated books (shifted names, shared recordings, names in the
// way, refusals), with and without hard links, and after a second run: the
// run leaves a journal, the undo reverts it to the book as it was, and a
// second undo finds nothing left.
TEST(RenamerPlan, GeneratedBooksComeBackWithTheUndo) {
  for (const bool links : {true, false}) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE((links ? "hard links, seed " : "no hard links, seed ") + std::to_string(seed));
      const Files original = GenerateBook(seed, 3 + static_cast<int>(seed % 12));
      TMemoryFileSystem book;
      book.SetHardLinks(links);
      Fill(book, original);
      const TRun first = RunOn(book, book);
      if (seed % 4 == 0) {
        // A title changed by hand between two runs.
        std::string ncc = book.Bytes("ncc.html");
        const size_t at = ncc.find("Teil ");
        if (at != std::string::npos) ncc.replace(at, 4, "Stueck");
        book.AddFile("ncc.html", ncc);
        RunOn(book, book);
      }
      Files expected = original;
      expected[u"ncc.html"] = book.Bytes("ncc.html");
      const bool changed = book.Files() != expected;
      EXPECT_EQ(book.Files().count(u"trelmo-journal.txt") != 0, changed);
      TRecordingConsole console;
      const bool ok = RunUndo(book, console, BookIn());
      EXPECT_TRUE(ok) << console.Out() << console.Err();
      EXPECT_EQ(book.Files(), expected) << first.Out << console.Out() << console.Err();
      TRecordingConsole again;
      EXPECT_TRUE(RunUndo(book, again, BookIn()));
      EXPECT_NE(again.Out().find("Kein Journal"), std::string::npos) << again.Out();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace trelmo
