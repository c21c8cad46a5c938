// Books as a Windows producer makes them: SMIL files of ASCII bytes
// labelled in a one-byte encoding while the titles are in Arabic, Tamil,
// Chinese or Thai, and file names written in another letter case than the
// files carry. The real binary on small books in scratch folders.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;
using Files = std::map<std::string, std::string>;

const std::string kLoaded = "Lade \"ncc.html\"...OK.\n";
const std::string kUtf8Label = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

void WriteBook(const fs::path& dir, const Files& files) {
  for (const auto& [name, bytes] : files) test::WriteAll(dir / name, bytes);
}

// A SMIL file of the test support with its first line (the XML
// declaration) replaced by `head`.
std::string SmilHeaded(const std::string& head, std::initializer_list<std::string> sources) {
  std::string text = Smil(sources);
  return head + text.substr(kUtf8Label.size());
}

std::string U8(StringView text) { return ToUtf8(text); }

TEST(AsciiSmilLabel, TitlesInAnyScriptLabelTheFileUtf8AndTheUndoPutsTheOldLabelBack) {
  const struct {
    const char* Name;
    std::string Title;  // as the NCC writes it
    std::string FileTitle;
    std::string Head;     // the declaration before
    std::string NewHead;  // and after
    bool Relabelled;
  } cases[] = {
      {"Arabic, us-ascii", "&#1603;&#1578;&#1575;&#1576;", U8(u"\u0643\u062A\u0627\u0628"),
       "<?xml version=\"1.0\" encoding=\"us-ascii\"?>", kUtf8Label, true},
      {"Tamil, ISO-8859-1 in single quotes", "&#2980;&#2990;&#3007;&#2996;&#3021;",
       U8(u"\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD"), "<?xml version='1.0' encoding='ISO-8859-1'?>",
       "<?xml version='1.0' encoding='utf-8'?>", true},
      {"Chinese, hexadecimal references, blanks around the value", "&#x4E2D;&#x6587;", U8(u"\u4E2D\u6587"),
       "<?xml version=\"1.0\" encoding = \"windows-1252\" ?>", "<?xml version=\"1.0\" encoding = \"utf-8\" ?>", true},
      {"Thai, the label in a meta element and no declaration", "&#3652;&#3607;&#3618;", U8(u"\u0E44\u0E17\u0E22"),
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"/>",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>", true},
      // By XML's rules a file without a declaration is UTF-8 already.
      {"Arabic, no declaration at all", "&#1603;&#1578;&#1575;&#1576;", U8(u"\u0643\u062A\u0627\u0628"),
       "<!-- ohne Kennzeichnung -->", "<!-- ohne Kennzeichnung -->", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    // The note body names the recording too, labelled like its section.
    const Files before{{"ncc.html", Ncc(Anchor("a.smil#x", c.Title))},
                       {"a.smil", SmilHeaded(c.Head, {"a.mp3"})},
                       {"notes.smil", SmilHeaded(c.Head, {"a.mp3", "n.mp3"})},
                       {"a.mp3", Audio("a.mp3")},
                       {"n.mp3", Audio("n.mp3")}};
    WriteBook(dir.path(), before);
    const std::string newName = "1_" + c.FileTitle + ".mp3";

    const TProgramRun preview = RunTrelmo({"/V", "ncc.html"}, dir.path());
    std::string previewLines = "Vorschau: \"a.mp3\" -> \"" + newName + "\"\n";
    if (c.Relabelled)
      previewLines += "Vorschau: \"a.smil\" wird als UTF-8 gekennzeichnet\n"
                      "Vorschau: \"notes.smil\" wird als UTF-8 gekennzeichnet\n";
    EXPECT_NE(preview.Out.find(previewLines), std::string::npos) << preview.Out;
    for (const auto& [name, bytes] : before) EXPECT_EQ(test::ReadAll(dir / name), bytes) << name;

    const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
    EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(1, 0));
    EXPECT_EQ(run.Err, "");
    // Only the label and the quoted name differ from the bytes before.
    EXPECT_EQ(test::ReadAll(dir / "a.smil"), SmilHeaded(c.NewHead, {newName}));
    EXPECT_EQ(test::ReadAll(dir / "notes.smil"), SmilHeaded(c.NewHead, {newName, "n.mp3"}));
    EXPECT_EQ(test::ReadAll(dir / newName), Audio("a.mp3"));
    ExpectEverySourceExists(dir.path());

    const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
    EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
    for (const auto& [name, bytes] : before) EXPECT_EQ(test::ReadAll(dir / name), bytes) << name;
    EXPECT_FALSE(fs::exists(dir / newName));
  }
}

TEST(AsciiSmilLabel, AOneByteFileWithBytesBeyondAsciiStillRefuses) {
  test::TempDir dir;
  // "\xE4" is an a with diaeresis in Windows-1252: relabelled, the file
  // would no longer read as it was written.
  const std::string smil = SmilHeaded("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><!-- \xE4 -->", {"a.mp3"});
  const std::string notes = SmilHeaded("<?xml version=\"1.0\" encoding=\"us-ascii\"?>", {"a.mp3"});
  WriteBook(dir.path(), {{"ncc.html", Ncc(Anchor("a.smil#x", "&#20013;"))},
                         {"a.smil", smil},
                         {"notes.smil", notes},
                         {"a.mp3", Audio("a.mp3")}});
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + SmilFailed("a.smil") + Summary(0, 1));
  // The beep goes to the error channel.
  EXPECT_EQ(run.Err, "\atrelmo: a.smil: kann den neuen Namen in ihrer Zeichenkodierung nicht speichern\n");
  EXPECT_EQ(test::ReadAll(dir / "a.smil"), smil);
  EXPECT_EQ(test::ReadAll(dir / "notes.smil"), notes);
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"a.mp3", "a.smil", "ncc.html", "notes.smil"}));
}

TEST(WindowsLetterCase, AFileNamedInAnotherLetterCaseIsRenamedAndEverySpellingFollows) {
  test::TempDir dir;
  // The NCC file names "A.SMIL", the folder holds "a.smil"; it names
  // "amis010a.mp3", stored as "AMIS010A.MP3"; the note body writes the
  // name in two more ways. The recording keeps its own extension.
  const Files before{{"ncc.html", Ncc(Anchor("A.SMIL#x", "Eins") + Anchor("b.smil#x", "Zwei"))},
                     {"a.smil", Smil({"amis010a.mp3"})},
                     {"b.smil", Smil({"b.mp3"})},
                     {"notes.smil", Smil({"Amis010a.Mp3", "b.mp3", "AMIS010A.MP3"})},
                     {"AMIS010A.MP3", Audio("AMIS010A.MP3")},
                     {"b.mp3", Audio("b.mp3")}};
  WriteBook(dir.path(), before);
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(2, 0));
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(test::ReadAll(dir / "a.smil"), Smil({"1_Eins.MP3"}));
  EXPECT_EQ(test::ReadAll(dir / "notes.smil"), Smil({"1_Eins.MP3", "2_Zwei.mp3", "1_Eins.MP3"}));
  EXPECT_EQ(test::ReadAll(dir / "1_Eins.MP3"), Audio("AMIS010A.MP3"));
  EXPECT_EQ(FileNames(dir.path()),
            (std::set<std::string>{"1_Eins.MP3", "2_Zwei.mp3", "a.smil", "b.smil", "ncc.html", "notes.smil",
                                   "trelmo-journal.txt"}));
  ExpectEverySourceExists(dir.path());

  // A second run finds every name as it should be.
  const TProgramRun again = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(again.Out), kLoaded + Summary(2, 0));
  EXPECT_EQ(test::ReadAll(dir / "notes.smil"), Smil({"1_Eins.MP3", "2_Zwei.mp3", "1_Eins.MP3"}));

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  for (const auto& [name, bytes] : before) EXPECT_EQ(test::ReadAll(dir / name), bytes) << name;
  EXPECT_FALSE(fs::exists(dir / "1_Eins.MP3"));
}

TEST(WindowsLetterCase, SeveralFilesThatMatchApartFromLetterCaseAreNamedInTheCauseLine) {
  const struct {
    const char* Name;
    std::string Href;
    Files Book;
    std::string Problem;
    std::string CauseLine;
  } cases[] = {
      {"two MP3 files", "a.smil#x",
       {{"a.smil", Smil({"amis.mp3"})}, {"AMIS.mp3", "1"}, {"amis.MP3", "2"}},
       RenameFailed("amis.mp3", "1_Eins.mp3"),
       "\atrelmo: amis.mp3: existiert nicht; in anderer Gro\xC3\x9F- und Kleinschreibung gibt es mehrere: "
       "\"AMIS.mp3\", \"amis.MP3\"\n"},
      {"two SMIL files", "x.smil#x",
       {{"X.smil", Smil({"a.mp3"})}, {"x.SMIL", Smil({"a.mp3"})}, {"a.mp3", "1"}},
       MissingSmil("x.smil"),
       "\atrelmo: x.smil: Das System kann die angegebene Datei nicht finden; in anderer "
       "Gro\xC3\x9F- und Kleinschreibung gibt es mehrere: \"X.smil\", \"x.SMIL\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    Files book = c.Book;
    book["ncc.html"] = Ncc(Anchor(c.Href, "Eins"));
    WriteBook(dir.path(), book);
    const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
    EXPECT_EQ(AfterBanner(run.Out), kLoaded + c.Problem + Summary(0, 1));
    EXPECT_EQ(run.Err, c.CauseLine);
    for (const auto& [name, bytes] : book) EXPECT_EQ(test::ReadAll(dir / name), bytes) << name;
  }
}

}  // namespace
}  // namespace trelmo
