// The title renamer as a user meets it: the real binary on small books in
// scratch folders, with no keyboard attached (every key wait returns at
// once), checked by its console output and by the files afterwards.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;
using Files = std::map<std::string, std::string>;

// The loading line of a run started inside the book's folder with the bare name of the NCC file.
// Tests that pass a path, such as "buch/ncc.html", spell out their own line, since the program
// prints the path as given.
const std::string kLoaded = "Lade \"ncc.html\"...OK.\n";

// A name may carry a folder part: "sub/x.txt" makes "sub" first. For a plain name the parent is
// `dir` itself, so a book folder that does not exist yet is made as well.
void WriteBook(const fs::path& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories((dir / name).parent_path());
    test::WriteAll(dir / name, bytes);
  }
}

// name -> the original MP3 file whose bytes it holds
std::map<std::string, std::string> Mp3Files(const fs::path& dir) {
  // The value follows the recording and the key follows the file name, so a test sees which
  // recording ended up under which name, and two recordings swapped by mistake would not go
  // unnoticed.
  std::map<std::string, std::string> found;
  for (const std::string& name : FileNames(dir)) {
    // The length test comes first because size() - 4 would wrap round for a shorter name and
    // substr would throw. The comparison is exact: "B.MP3" and "a.wav" are left out of the map.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".mp3") continue;
    const std::string bytes = test::ReadAll(dir / name);
    // The test recordings start with the mark "ID3-" followed by their first name, so "ID3-a.mp3"
    // is listed as "a.mp3". A file without the mark is listed with its whole content, which tells
    // it apart from a renamed recording.
    found[name] = bytes.rfind("ID3-", 0) == 0 ? bytes.substr(4) : bytes;
  }
  return found;
}

// One book and what a single run makes of it. The NCC file is given by its body alone, and
// `RunCase` writes it over any "ncc.html" in `Book`. `Mp3After` is compared as a whole, so it has
// to name every .mp3 file left in the folder, the unchanged ones too.
struct TBookCase {
  const char* Name;
  std::string NccBody;
  Files Book;
  std::string Problems;  // everything between the loading line and the summary
  // `Changed` and `Failed` are the two counts of the summary, in sections and not in files.
  int Changed;
  // Any value above 0 also makes the expected exit code 1.
  int Failed;
  std::map<std::string, std::string> Mp3After;  // new name -> old name
};

// Plays one case in a scratch folder of its own, so no case sees the files of another. The output
// after the banner is compared as one text: a message too many, one missing or two in the wrong
// order all fail the case.
void RunCase(const TBookCase& c) {
  SCOPED_TRACE(c.Name);
  test::TempDir dir;
  // A copy, since the case is const and the NCC file still has to be added.
  Files book = c.Book;
  book["ncc.html"] = Ncc(c.NccBody);
  WriteBook(dir.path(), book);
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(run.ExitCode, c.Failed == 0 ? 0 : 1);
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + c.Problems + Summary(c.Changed, c.Failed));
  EXPECT_EQ(Mp3Files(dir.path()), c.Mp3After);
}

// Nearly every case keeps a.mp3 in the folder, so that a failed section can be seen to leave its
// recording under the old name. Two single-anchor cases are successes on purpose: "#a.smil" and
// the comment as title mark where the failures end.
TEST(RenamerWalk, AnchorsThatCannotBeResolved) {
  const std::string a = Smil({"a.mp3"});
  // The messages show how an href is cut. A leading "#" is dropped and the rest is the file, so
  // "#top" asks for "top". An opening single quote stays in the path, which gives "'a.smil". The
  // comment title "<!-- c -->" loses "<", ">" and its two blanks to underscores and becomes
  // "_!--_c_--_" behind "1_". In the last case the sections at places 1 and 3 fail, so those at 2
  // and 4 get the numbers 1 and 2.
  const TBookCase cases[] = {
      {"missing SMIL file", Anchor("fehlt.smil#x", "Eins"), {{"a.mp3", Audio("a.mp3")}}, MissingSmil("fehlt.smil"),
       0, 1, {{"a.mp3", "a.mp3"}}},
      {"href starting with # names a file that does not exist", Anchor("#top", "Eins"), {{"a.mp3", Audio("a.mp3")}},
       MissingSmil("top"), 0, 1, {{"a.mp3", "a.mp3"}}},
      {"href starting with # names the SMIL file", Anchor("#a.smil", "Eins"),
       {{"a.smil", a}, {"a.mp3", Audio("a.mp3")}}, "", 1, 0, {{"1_Eins.mp3", "a.mp3"}}},
      {"anchor without href", "<h1><a name=\"x\">Eins</a></h1>", {}, MissingSmil(""), 0, 1, {}},
      {"href in single quotes", "<h1><a href='a.smil#x'>Eins</a></h1>", {{"a.smil", a}, {"a.mp3", Audio("a.mp3")}},
       MissingSmil("'a.smil"), 0, 1, {{"a.mp3", "a.mp3"}}},
      {"href naming a folder", Anchor("sub#x", "Eins"), {{"sub/x.txt", ""}}, MissingSmil("sub"), 0, 1, {}},
      {"title wrapped in a tag", "<h1><a href=\"a.smil#x\"><span>Eins</span></a></h1>",
       {{"a.smil", a}, {"a.mp3", Audio("a.mp3")}}, NoTitle("a.smil"), 0, 1, {{"a.mp3", "a.mp3"}}},
      {"no title at all", "<h1><a href=\"a.smil#x\"></a></h1>", {{"a.smil", a}, {"a.mp3", Audio("a.mp3")}},
       NoTitle("a.smil"), 0, 1, {{"a.mp3", "a.mp3"}}},
      {"title of blanks and no-break spaces", Anchor("a.smil#x", " &nbsp; &#160; "),
       {{"a.smil", a}, {"a.mp3", Audio("a.mp3")}}, NoTitle("a.smil"), 0, 1, {{"a.mp3", "a.mp3"}}},
      {"comment as title", "<h1><a href=\"a.smil#x\"><!-- c --></a></h1>",
       {{"a.smil", a}, {"a.mp3", Audio("a.mp3")}}, "", 1, 0, {{"1__!--_c_--_.mp3", "a.mp3"}}},
      {"SMIL file without audio", Anchor("a.smil#x", "Eins"),
       {{"a.smil", "<smil><body><par><text src=\"x\"/></par></body></smil>"}, {"a.mp3", Audio("a.mp3")}},
       NoMp3("a.smil"), 0, 1, {{"a.mp3", "a.mp3"}}},
      {"audio without src", Anchor("a.smil#x", "Eins"),
       {{"a.smil", "<smil><body><audio id=\"x\"/></body></smil>"}, {"a.mp3", Audio("a.mp3")}}, NoMp3("a.smil"), 0,
       1, {{"a.mp3", "a.mp3"}}},
      {"empty src", Anchor("a.smil#x", "Eins"),
       {{"a.smil", "<smil><body><audio src=\"\"/></body></smil>"}, {"a.mp3", Audio("a.mp3")}}, NoMp3("a.smil"), 0,
       1, {{"a.mp3", "a.mp3"}}},
      {"src ending in the delimiter", Anchor("a.smil#x", "Eins"),
       {{"a.smil", Smil({"sub/"})}, {"a.mp3", Audio("a.mp3")}}, NoMp3("a.smil"), 0, 1, {{"a.mp3", "a.mp3"}}},
      {"audio as the first element of the SMIL file", Anchor("a.smil#x", "Eins"),
       {{"a.smil", "<audio src=\"a.mp3\"/><smil></smil>"}, {"a.mp3", Audio("a.mp3")}}, NoMp3("a.smil"), 0, 1,
       {{"a.mp3", "a.mp3"}}},
      {"the failures do not use up numbers",
       Anchor("fehlt.smil#x", "Null") + Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "<b>Zwei</b>") +
           Anchor("c.smil#x", "Drei"),
       {{"a.smil", a}, {"b.smil", Smil({"b.mp3"})}, {"c.smil", Smil({"c.mp3"})}, {"a.mp3", Audio("a.mp3")},
        {"b.mp3", Audio("b.mp3")}, {"c.mp3", Audio("c.mp3")}},
       MissingSmil("fehlt.smil") + NoTitle("b.smil"), 2, 2,
       {{"1_Eins.mp3", "a.mp3"}, {"b.mp3", "b.mp3"}, {"2_Drei.mp3", "c.mp3"}}},
  };
  for (const TBookCase& c : cases) RunCase(c);
}

// The first anchor into a SMIL file settles its section, whether it succeeds or fails. Later
// anchors into that file give no message, no count and no number: "Kapitel 2" is number 2 although
// two more anchors stand before it. After a failure this matters most, because otherwise the page
// number 7 would become the name "1_7.mp3".
TEST(RenamerWalk, EachMp3FileIsNamedOnceAfterItsSection) {
  const TBookCase cases[] = {
      {"two anchors into one SMIL file: the second is passed over",
       Anchor("a.smil#x", "Eins") + Anchor("a.smil#y", "Zwei"), {{"a.smil", Smil({"a.mp3"})}, {"a.mp3", Audio("a.mp3")}},
       "", 1, 0, {{"1_Eins.mp3", "a.mp3"}}},
      {"page numbers and note references are passed over",
       Anchor("a.smil#h", "Kapitel 1") + "<span class=\"page-normal\"><a href=\"a.smil#p1\">1</a></span>\r\n" +
           "<span class=\"noteref\"><a href=\"a.smil#n1\">1</a></span>\r\n" + Anchor("b.smil#h", "Kapitel 2") +
           "<span class=\"page-normal\"><a href=\"b.smil#p2\">2</a></span>\r\n",
       {{"a.smil", Smil({"a.mp3", "a.mp3"})}, {"b.smil", Smil({"b.mp3"})}, {"a.mp3", Audio("a.mp3")},
        {"b.mp3", Audio("b.mp3")}},
       "", 2, 0, {{"1_Kapitel_1.mp3", "a.mp3"}, {"2_Kapitel_2.mp3", "b.mp3"}}},
      {"a page anchor with no title into a handled section is passed over too",
       Anchor("a.smil#h", "Eins") + "<a href=\"a.smil#p\"><img src=\"x.png\"></a>",
       {{"a.smil", Smil({"a.mp3"})}, {"a.mp3", Audio("a.mp3")}}, "", 1, 0, {{"1_Eins.mp3", "a.mp3"}}},
      {"a section that failed is not named after its page number",
       Anchor("a.smil#h", "Eins|Zwei") + "<span class=\"page-normal\"><a href=\"a.smil#p1\">7</a></span>",
       {{"a.smil", Smil({"a.mp3"})}, {"a.mp3", Audio("a.mp3")}}, RenameFailed("a.mp3", "1_Eins|Zwei.mp3"), 0, 1,
       {{"a.mp3", "a.mp3"}}},
      {"a section without a title is not named after its page number",
       "<h1><a href=\"a.smil#h\"><span>Eins</span></a></h1><span><a href=\"a.smil#p1\">7</a></span>",
       {{"a.smil", Smil({"a.mp3"})}, {"a.mp3", Audio("a.mp3")}}, NoTitle("a.smil"), 0, 1, {{"a.mp3", "a.mp3"}}},
      {"anchors written in capitals count", "<H1><A HREF=\"a.smil#x\">Eins</A></H1>",
       {{"a.smil", Smil({"a.mp3"})}, {"a.mp3", Audio("a.mp3")}}, "", 1, 0, {{"1_Eins.mp3", "a.mp3"}}},
  };
  for (const TBookCase& c : cases) RunCase(c);
}

// An anchor that is the first element of the file is passed over in silence: it is not a failed
// entry, and it takes no number, so the second anchor's recording becomes "1_Zwei.mp3" and not
// "2_Zwei.mp3".
TEST(RenamerWalk, TheFirstElementOfTheNccFileIsNotVisited) {
  test::TempDir dir;
  // The text is written out instead of going through `Ncc`, so that nothing stands before the
  // first anchor.
  WriteBook(dir.path(), {{"ncc.html", "<a href=\"a.smil#x\">Eins</a><a href=\"b.smil#x\">Zwei</a>"},
                         {"a.smil", Smil({"a.mp3"})},
                         {"b.smil", Smil({"b.mp3"})},
                         {"a.mp3", Audio("a.mp3")},
                         {"b.mp3", Audio("b.mp3")}});
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(1, 0));
  EXPECT_EQ(Mp3Files(dir.path()), (std::map<std::string, std::string>{{"a.mp3", "a.mp3"}, {"1_Zwei.mp3", "b.mp3"}}));
}

TEST(RenamerNames, TitlesBecomeFileNames) {
  // Builds a book with one section and one recording, hence one digit in the number. `changed`
  // must be 0 or 1, as the failures are taken as 1 - changed. For a refused title `after` is the
  // old name, "a.mp3". The name of the case stays empty here and is filled in by the loop below.
  const auto one = [](const std::string& title, const std::string& problems, int changed, const std::string& after) {
    return TBookCase{"", Anchor("a.smil#x", title), {{"a.smil", Smil({"a.mp3"})}, {"a.mp3", Audio("a.mp3")}},
                     problems, changed, 1 - changed, {{after, "a.mp3"}}};
  };
  // Each unfit character becomes one underscore and runs are not merged: " & " gives three, and ":
  // " gives two. References are decoded before that, so "&lt;" is replaced like a literal "<",
  // while in the unknown "&foo;" only the "&" is replaced. The vertical bar and the control
  // character are not replaced and reach the file system, which refuses them. The last name has 2
  // + 260 + 4 = 266 characters.
  struct {
    const char* Name;
    TBookCase Case;
  } cases[] = {
      {"colon and blank", one("Teil 2: Ende", "", 1, "1_Teil_2__Ende.mp3")},
      {"every unfit character", one("a?b\"c:d/e\\f*g&lt;h&gt;i", "", 1, "1_a_b_c_d_e_f_g_h_i.mp3")},
      {"character references", one("M&auml;rchen &amp; Sagen", "", 1, "1_M\xC3\xA4rchen___Sagen.mp3")},
      {"numeric references", one("Gr&#252;&#xDF;e", "", 1, "1_Gr\xC3\xBC\xC3\x9F" "e.mp3")},
      {"unknown references stay", one("A &foo; B", "", 1, "1_A__foo;_B.mp3")},
      {"no-break spaces inside, decoded and literal, are blanks",
       one("Teil&nbsp;1&#160;und&#xa0;2\xC2\xA0" "Ende", "", 1, "1_Teil_1_und_2_Ende.mp3")},
      {"a line break inside the title is a blank, as in the heading a reader hears",
       one("Kapitel\r\n1", "", 1, "1_Kapitel_1.mp3")},
      {"vertical bar is refused by the file system", one("a|b", RenameFailed("a.mp3", "1_a|b.mp3"), 0, "a.mp3")},
      {"control character from a reference", one("a&#1;b", RenameFailed("a.mp3", "1_a\x01" "b.mp3"), 0, "a.mp3")},
      {"a name longer than a volume takes",
       one(std::string(260, 'x'), RenameFailed("a.mp3", "1_" + std::string(260, 'x') + ".mp3"), 0, "a.mp3")},
  };
  // Taken by reference, because the name of each case is stored into its `TBookCase` for the
  // trace.
  for (auto& c : cases) {
    c.Case.Name = c.Name;
    RunCase(c.Case);
  }
}

// The width of the number is the number of digits in the count of MP3 files: 9 files give "1_", 10
// give "01_", 100 give "001_". The single section always has number 1, so only the padding differs
// between the cases.
TEST(RenamerNames, DigitWidthFollowsTheNumberOfMp3Files) {
  const struct {
    // The total, with a.mp3 included; the loop below adds only the remaining `Mp3Files` - 1.
    int Mp3Files;
    const char* Expected;
  } cases[] = {{1, "1_Teil_2__Ende.mp3"}, {9, "1_Teil_2__Ende.mp3"}, {10, "01_Teil_2__Ende.mp3"},
               {99, "01_Teil_2__Ende.mp3"}, {100, "001_Teil_2__Ende.mp3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mp3Files);
    test::TempDir dir;
    WriteBook(dir.path(), {{"ncc.html", Ncc(Anchor("a.smil#x", "Teil 2: Ende"))}, {"a.smil", Smil({"a.mp3"})}});
    test::WriteAll(dir / "a.mp3", Audio("a.mp3"));
    // Hidden files and any letter case of the extension count; folders not.
    for (int i = 1; i < c.Mp3Files; ++i) test::WriteAll(dir / ((i % 2 ? ".x" : "y") + std::to_string(i) + ".MP3"), "");
    // This folder matters at 9 and 99 files: if it were counted there would be 10 or 100, and the
    // name would get one more leading zero.
    fs::create_directory(dir / "ordner.mp3");
    RunTrelmo({"ncc.html"}, dir.path());
    EXPECT_TRUE(fs::exists(dir / c.Expected));
    // The SMIL file must carry the padded name as well, or the section would point at a recording
    // that is gone.
    EXPECT_EQ(test::ReadAll(dir / "a.smil"), Smil({c.Expected}));
  }
}

// Twelve sections but only nine recordings, so the number is one digit wide and has to grow at the
// tenth entry. Sections 10 to 12 fail because their recordings do not exist.
TEST(RenamerNames, RunningNumbersPastTheDigitWidthAreNotCut) {
  test::TempDir dir;
  std::string body;
  Files book;
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    body += Anchor("s" + n + ".smil#x", "T" + n);
    book["s" + n + ".smil"] = Smil({"s" + n + ".mp3"});
  }
  // Only nine MP3 files exist: DigitWidth 1, yet the tenth entry gets "10".
  for (int i = 1; i <= 9; ++i) book["s" + std::to_string(i) + ".mp3"] = Audio("s" + std::to_string(i) + ".mp3");
  // Ends in ".mp3x" and so must not count as an MP3 file. Counted, it would make ten and turn
  // "9_T9.mp3" into "09_T9.mp3".
  book["s10.mp3x"] = "";
  book["ncc.html"] = Ncc(body);
  WriteBook(dir.path(), book);
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  // All three failures show the number 10, because a failed rename does not use its number up and
  // the next section tries it again.
  EXPECT_EQ(AfterBanner(run.Out),
            kLoaded + RenameFailed("s10.mp3", "10_T10.mp3") + RenameFailed("s11.mp3", "10_T11.mp3") +
                RenameFailed("s12.mp3", "10_T12.mp3") + Summary(9, 3));
  EXPECT_TRUE(fs::exists(dir / "9_T9.mp3"));
}

// A name already in use gets underscores added one at a time, up to eleven. With 1 name taken the
// result is "01_Eins_.mp3"; with 11 taken, those with 0 to 10 underscores, the last attempt
// succeeds; with 12 taken there is none left and the section fails.
TEST(RenamerNames, CollisionsAddAtMostElevenUnderscores) {
  for (const int taken : {1, 11, 12}) {
    SCOPED_TRACE(taken);
    test::TempDir dir;
    Files book{{"ncc.html", Ncc(Anchor("a.smil#x", "Eins"))}, {"a.smil", Smil({"a.mp3"})}, {"a.mp3", Audio("a.mp3")}};
    // Takes the plain name for i = 0 and the names with 1 to taken - 1 underscores after it,
    // without a gap, so the search has to pass each of them.
    for (int i = 0; i < taken; ++i) book["01_Eins" + std::string(static_cast<size_t>(i), '_') + ".mp3"] = "belegt";
    // Keep the digit width at 2 whatever `taken` is.
    for (int i = taken + 1; i < 10; ++i) book["z" + std::to_string(i) + ".mp3"] = "";
    // For taken = 1 the folder now holds a.mp3, one taken name and eight fillers, ten files in
    // all. For 11 and 12 there are no fillers, and the count is 12 and 13.
    WriteBook(dir.path(), book);
    const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
    // For 12 taken names this is the last name tried, with eleven underscores, and that is the one
    // the message shows.
    const std::string expected = "01_Eins" + std::string(static_cast<size_t>(std::min(taken, 11)), '_') + ".mp3";
    if (taken <= 11) {
      EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(1, 0));
      EXPECT_EQ(test::ReadAll(dir / expected), Audio("a.mp3"));
      EXPECT_EQ(test::ReadAll(dir / "a.smil"), Smil({expected}));
    } else {
      EXPECT_EQ(AfterBanner(run.Out), kLoaded + RenameFailed("a.mp3", expected) + Summary(0, 1));
      // A file that already has the name is never overwritten: it keeps its bytes, and the
      // recording keeps its old name.
      EXPECT_EQ(test::ReadAll(dir / expected), "belegt");
      EXPECT_EQ(test::ReadAll(dir / "a.mp3"), Audio("a.mp3"));
    }
  }
}

// Old and new name differ in one capital letter only. A comparison that ignored letter case would
// take the file as already named and leave "1_eins.mp3" in place.
TEST(RenamerNames, LetterCaseOfTheOldNameCounts) {
  test::TempDir dir;
  WriteBook(dir.path(), {{"ncc.html", Ncc(Anchor("a.smil#x", "Eins"))},
                         {"a.smil", Smil({"1_eins.mp3"})},
                         {"1_eins.mp3", Audio("1_eins.mp3")}});
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(1, 0));
  EXPECT_EQ(Mp3Files(dir.path()), (std::map<std::string, std::string>{{"1_Eins.mp3", "1_eins.mp3"}}));
  ExpectEverySourceExists(dir.path());
}

// Titles with "#" and "%", and with format characters (a right-to-left
// override literal and as a reference, a soft hyphen, a zero-width
// joiner): each name is one a SMIL reference carries as it is, the SMIL
// file and notes.smil name it, and a second run finds every section's
// recording under it and changes no name.
TEST(RenamerNames, HashPercentAndFormatCharactersLeaveNoTraceInTheName) {
  // "#" and "%" become underscores, because in a reference the first starts a fragment and the
  // second an escape: "50 %" turns into "50__", and "%41#top" into "_41_top", with "%41" not
  // decoded to "A". Format characters are dropped without a replacement, so the two halves of
  // "Trennstrich" join up.
  const std::vector<std::pair<std::string, std::string>> sections = {
      {"Kapitel C#", "1_Kapitel_C_.mp3"},
      {"50 %", "2_50__.mp3"},
      {"%41#top", "3__41_top.mp3"},
      {"\xE2\x80\xAE" "3pm.exe", "4_3pm.exe.mp3"},
      {"&#x202E;Umkehr", "5_Umkehr.mp3"},
      {"Trenn\xC2\xAD" "strich", "6_Trennstrich.mp3"},
      {"Null\xE2\x80\x8D" "breite", "7_Nullbreite.mp3"},
  };
  test::TempDir dir;
  std::string body;
  std::string notes;
  std::map<std::string, std::string> expected;
  for (size_t k = 0; k < sections.size(); ++k) {
    const std::string id = "s" + std::to_string(k + 1);
    body += Anchor(id + ".smil#x", sections[k].first);
    test::WriteAll(dir / (id + ".smil"), Smil({id + ".mp3"}));
    test::WriteAll(dir / (id + ".mp3"), Audio(id + ".mp3"));
    // One more reference to each recording, from a SMIL file that no anchor of the NCC file leads
    // to.
    notes += "<par><audio src=\"" + id + ".mp3\" id=\"n\"/></par>\r\n";
    expected[sections[k].second] = id + ".mp3";
  }
  test::WriteAll(dir / "ncc.html", Ncc(body));
  // The notes go inside the sequence. The closing tag has to be there: insert throws when find
  // returns npos.
  std::string noteText = Smil({});
  noteText.insert(noteText.find("</seq>"), notes);
  test::WriteAll(dir / "notes.smil", noteText);

  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(static_cast<int>(sections.size()), 0));
  EXPECT_EQ(Mp3Files(dir.path()), expected);
  ExpectEverySourceExists(dir.path());
  const std::string newNotes = test::ReadAll(dir / "notes.smil");
  for (const auto& [name, old] : expected)
    EXPECT_NE(newNotes.find("src=\"" + name + "\""), std::string::npos) << name;

  // The summary again counts all seven sections as changed, since it counts sections brought to
  // their right name and not renames made. The map has the same names and the same recordings
  // behind them, so no underscore was added and no two files changed places.
  const TProgramRun again = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(again.Out), kLoaded + Summary(static_cast<int>(sections.size()), 0));
  EXPECT_EQ(Mp3Files(dir.path()), expected);
}

// A recording keeps the extension its audio source gives it, letter case
// and all; notes.smil follows (a name without one is in
// RecordingExtensionTest). With /T only MP3 files get tags: a tag in
// front of a WAV file would break it.
TEST(RenamerNames, ARecordingKeepsItsOwnExtension) {
  test::TempDir dir;
  const std::string wav = "RIFF\x24\0\0\0WAVEfmt ";
  WriteBook(dir.path(), {{"ncc.html", Ncc(Anchor("a.smil#x", "Teil 1") + Anchor("b.smil#x", "Teil 2") +
                                          Anchor("c.smil#x", "Teil 3"))},
                         {"a.smil", Smil({"a.wav"})},
                         {"b.smil", Smil({"B.WAV"})},
                         {"c.smil", Smil({"c.Ogg"})},
                         {"notes.smil", Smil({"a.wav", "B.WAV"})},
                         {"a.wav", wav + "a"},
                         {"B.WAV", wav + "b"},
                         {"c.Ogg", "OggS c"}});
  // The switch may follow the file name.
  const TProgramRun run = RunTrelmo({"ncc.html", "/T"}, dir.path());
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  // Three is the number of sections: notes.smil is rewritten too but is not part of this count. No
  // file gets a tag, although three recordings were renamed, and leaving them without one is not
  // an error.
  EXPECT_NE(run.Out.find("SMIL-Dateien ge\xC3\xA4ndert: 3\nSMIL-Dateien Fehler: 0\nMP3-Dateien mit neuen ID3-Tags: 0\n"
                         "Wiedergabeliste und ID3-Tags Fehler: 0\n"),
            std::string::npos)
      << run.Out;
  // The complete list of files: the old recording names are gone, and the journal is the one file
  // the run adds.
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"ncc.html", "a.smil", "b.smil", "c.smil", "notes.smil",
                                                          "trelmo-journal.txt", "1_Teil_1.wav", "2_Teil_2.WAV",
                                                          "3_Teil_3.Ogg"}));
  EXPECT_EQ(test::ReadAll(dir / "1_Teil_1.wav"), wav + "a");
  EXPECT_EQ(test::ReadAll(dir / "2_Teil_2.WAV"), wav + "b");
  EXPECT_EQ(test::ReadAll(dir / "3_Teil_3.Ogg"), "OggS c");
  // Both references take the new name with the extension as each was written, ".wav" and ".WAV".
  EXPECT_EQ(test::ReadAll(dir / "notes.smil"), Smil({"1_Teil_1.wav", "2_Teil_2.WAV"}));
  ExpectEverySourceExists(dir.path());
}

// The program's own files and the book's text are never a recording,
// whatever an audio element names: the section fails with the missing-MP3
// message and a cause, and nothing of it changes. The journal renamed
// would lose the undo of the runs before.
TEST(RenamerWalk, TheProgramsOwnFilesAreNoRecordings) {
  // Different kinds of file that an audio source could name; "liste.M3U" checks that the letter
  // case of the extension does not matter.
  for (const std::string source : {"trelmo-journal.txt", "ncc.html", "b.smil", "Buch.m3u8",
                                   "liste.M3U", "inhalt.htm"}) {
    SCOPED_TRACE(source);
    test::TempDir dir;
    WriteBook(dir.path(), {{"ncc.html", Ncc(Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "Zwei"))},
                           {"a.smil", Smil({source})},
                           {"b.smil", Smil({"b.mp3"})},
                           {"b.mp3", Audio("b.mp3")}});
    // The two files that belong to the book are there already and must not be overwritten. The
    // others are made here, so that the section fails for what the source is and not because the
    // file is missing.
    if (source != "ncc.html" && source != "b.smil") test::WriteAll(dir / source, "Trelmo-Journal 2\n");
    const std::string smil = test::ReadAll(dir / "a.smil");
    const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
    // The second section is still handled, and as the failed one used up no number it becomes
    // "1_Zwei.mp3". When the source is b.smil, that file is even rewritten for its own section,
    // but it keeps its name.
    EXPECT_EQ(AfterBanner(run.Out), kLoaded + NoMp3("a.smil") + Summary(1, 1));
    // Standard output only says that the section has no MP3 file; the reason appears on standard
    // error alone.
    EXPECT_NE(run.Err.find("trelmo: a.smil: die Quelle des audio-Elements nennt keine Aufnahme, sondern eine Datei "
                           "des Buches oder des Programms\n"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(test::ReadAll(dir / "a.smil"), smil);
    EXPECT_TRUE(fs::exists(dir / source));
    EXPECT_TRUE(fs::exists(dir / "1_Zwei.mp3"));
  }
}

// The demo book as the README runs it: a copy in a scratch folder.
class RenamerDemo : public ::testing::Test {
 protected:
  // Each test works on a fresh copy, because a run renames the recordings and rewrites the SMIL
  // files. The target folder does not exist before and is made by the recursive copy.
  void SetUp() override {
    fs::copy(fs::path(TRELMO_SOURCE_DIR) / "samples" / "demo", fBook, fs::copy_options::recursive);
  }
  // Has to stay in front of `fBook`: members are initialised in the order of their declaration,
  // and the path below is built from this folder.
  test::TempDir fDir;
  fs::path fBook = fDir / "buch";
};

// Started from the folder above the book, so the loading line, the messages and the summary all
// carry "buch/" in front of the names. The one section without its SMIL file makes the exit code
// 1, yet the other twelve are renamed.
TEST_F(RenamerDemo, EverySectionIsNamedAfterItsHeading) {
  const TProgramRun run = RunTrelmo({"buch/ncc.html"}, fDir.path());
  EXPECT_EQ(run.ExitCode, 1) << "the missing afterword is a failed entry";
  EXPECT_EQ(AfterBanner(run.Out), "Lade \"buch/ncc.html\"...OK.\n" + MissingSmil("buch/nachwort.smil") +
                                      Summary(12, 1, "buch/ncc.html"));
  // One beep, for the one problem, and its cause.
  EXPECT_EQ(run.Err, "\atrelmo: buch/nachwort.smil: Das System kann die angegebene Datei nicht finden\n");
  // Twelve recordings, hence two digits from "01_" on. The missing afterword leaves no gap in the
  // numbers.
  const std::set<std::string> expected = {
      "01_\xC3\x9C" "ber_dieses_Buch.mp3",
      "02_Vorwort.mp3",
      "03_Kapitel_1__Der_Aufbruch.mp3",
      "04_Kapitel_2__Wohin_f\xC3\xBChrt_der_Weg_.mp3",
      "05_Kapitel_3__Gr\xC3\xBC\xC3\x9F" "e_aus_K\xC3\xB6ln.mp3",
      "06_Kapitel_4__Die_Br\xC3\xBC" "cke_\xC3\xBC" "ber_den_Fluss.mp3",
      "07_Kapitel_5__M\xC3\xA4rchen___Sagen.mp3",
      "08_Kapitel_6__Sch\xC3\xB6ne_Aussichten.mp3",
      "09_Kapitel_7__Was_nun_.mp3",
      "10_Kapitel_8__Heimkehr.mp3",
      "11_Anmerkungen.mp3",
      "12_\xC3\x9C" "ber_die_Autorin.mp3"};
  // Only the names are compared here; that the references lead to existing files is checked
  // separately below.
  std::set<std::string> mp3;
  for (const auto& [name, old] : Mp3Files(fBook)) mp3.insert(name);
  EXPECT_EQ(mp3, expected);
  ExpectEverySourceExists(fBook);
  // The note body of chapter 3 is read from the notes' recording.
  EXPECT_NE(test::ReadAll(fBook / "dtb_0005.smil").find("src=\"11_Anmerkungen.mp3\""), std::string::npos);
  // The book in the repository is left as it is.
  EXPECT_TRUE(fs::exists(fs::path(TRELMO_SOURCE_DIR) / "samples" / "demo" / "dtb_0001.mp3"));
}

// Running the program again on a finished book must be free of effects. Equal names and texts
// would not prove that, because a file rewritten with the same bytes looks the same, so identity
// and time of each file are compared as well.
TEST_F(RenamerDemo, ASecondRunChangesNoName) {
  RunTrelmo({"ncc.html"}, fBook);
  // Taken after the first run, so the list includes the journal: the second run must not add to it
  // either.
  const std::set<std::string> names = FileNames(fBook);
  std::map<std::string, std::string> smil;
  // Each file of the book as the first run left it: identity and time of
  // its last change.
  std::map<std::string, std::pair<ino_t, struct timespec>> written;
  for (const std::string& name : names) {
    if (name.size() > 5 && name.substr(name.size() - 5) == ".smil") smil[name] = test::ReadAll(fBook / name);
    struct stat st {};
    ASSERT_EQ(stat((fBook / name).c_str(), &st), 0) << name;
    // Both are needed: a file replaced by a new one under the same name gets another inode, and a
    // file written in place keeps its inode but gets a new time.
    written[name] = {st.st_ino, st.st_mtim};
  }
  // The second run's writes would fall into the same clock tick otherwise.
  usleep(20000);
  const TProgramRun second = RunTrelmo({"ncc.html"}, fBook);
  // The counts are those of a first run, and the missing SMIL file is reported again.
  EXPECT_EQ(AfterBanner(second.Out), kLoaded + MissingSmil("nachwort.smil") + Summary(12, 1));
  EXPECT_EQ(FileNames(fBook), names);
  for (const auto& [name, text] : smil) EXPECT_EQ(test::ReadAll(fBook / name), text) << name;
  // Nothing was written: no file has a new identity or a new time.
  for (const auto& [name, before] : written) {
    struct stat st {};
    ASSERT_EQ(stat((fBook / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_ino, before.first) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, before.second.tv_sec) << name;
    EXPECT_EQ(st.st_mtim.tv_nsec, before.second.tv_nsec) << name;
  }
}

// The title is the same in each case and comes from character references in the NCC file, so only
// the form of the SMIL file differs. The new name has to be written in the encoding the file
// already has.
TEST(RenamerSmil, EncodingsAndLineBreaksOfTheSmilFile) {
  const std::string bom = "\xEF\xBB\xBF";
  // The literal is split because a hex escape takes every hex digit that follows: "\x9Fe" would be
  // read as one escape.
  const std::string gruesse8 = "Gr\xC3\xBC\xC3\x9F" "e";   // UTF-8
  const std::string gruesse1252 = "Gr\xFC\xDF" "e";       // Windows-1252
  // Line breaks are saved as CR LF, with one added at the end where it was missing. In the last
  // case only the whole name in double quotes is replaced; "xa.mp3", which merely ends in it, and
  // the single-quoted 'a.mp3' stay.
  const struct {
    const char* Name;
    std::string Before;
    std::string After;
  } cases[] = {
      {"LF only, no final break: saved with CR LF", "<smil>\n<audio src=\"a.mp3\"/>\n</smil>",
       "<smil>\r\n<audio src=\"1_" + gruesse8 + ".mp3\"/>\r\n</smil>\r\n"},
      {"UTF-8 with a mark keeps it", bom + "<smil><audio src=\"a.mp3\"/></smil>\r\n",
       bom + "<smil><audio src=\"1_" + gruesse8 + ".mp3\"/></smil>\r\n"},
      {"UTF-8 without a mark stays without", "<smil title=\"" + gruesse8 + "\"><audio src=\"a.mp3\"/></smil>\r\n",
       "<smil title=\"" + gruesse8 + "\"><audio src=\"1_" + gruesse8 + ".mp3\"/></smil>\r\n"},
      {"Windows-1252 stays Windows-1252",
       "<smil title=\"" + gruesse1252 + "\"><audio src=\"a.mp3\"/></smil>\r\n",
       "<smil title=\"" + gruesse1252 + "\"><audio src=\"1_" + gruesse1252 + ".mp3\"/></smil>\r\n"},
      {"every double-quoted occurrence is replaced",
       "<audio src=\"a.mp3\"/>\r\n<audio src=\"a.mp3\"/>\r\n<x v=\"xa.mp3\" w='a.mp3'/>\r\n",
       "<audio src=\"1_" + gruesse8 + ".mp3\"/>\r\n<audio src=\"1_" + gruesse8 +
           ".mp3\"/>\r\n<x v=\"xa.mp3\" w='a.mp3'/>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteBook(dir.path(),
              {{"ncc.html", Ncc(Anchor("a.smil#x", "Gr&uuml;&szlig;e"))}, {"a.smil", c.Before}, {"a.mp3", "x"}});
    const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
    EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(1, 0));
    EXPECT_EQ(test::ReadAll(dir / "a.smil"), c.After);
    // The name on the disk is UTF-8 in every case, also where the SMIL file holds it in
    // Windows-1252.
    EXPECT_TRUE(fs::exists(dir / ("1_" + gruesse8 + ".mp3")));
  }
}

// One heading in four spellings: the bytes of the NCC file differ, but the decoded title and
// therefore the file name must not.
TEST(RenamerSmil, UmlautTitlesGiveTheSameNameFromUtf8AndWindows1252) {
  const struct {
    const char* Name;
    std::string Ncc;
  } cases[] = {
      {"UTF-8", "<html><body>\r\n<h1><a href=\"a.smil#x\">Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln</a></h1></body></html>"},
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF<html><body>\r\n<h1><a href=\"a.smil#x\">Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln</a></h1></body></html>"},
      {"Windows-1252", "<html><head><meta http-equiv=\"Content-type\" content=\"text/html; charset=windows-1252\">"
                       "</head><body>\r\n<h1><a href=\"a.smil#x\">Gr\xFC\xDF" "e aus K\xF6ln</a></h1></body></html>"},
      {"references", "<html><body>\r\n<h1><a href=\"a.smil#x\">Gr&uuml;&szlig;e aus K&#246;ln</a></h1></body></html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteBook(dir.path(), {{"ncc.html", c.Ncc}, {"a.smil", Smil({"a.mp3"})}, {"a.mp3", Audio("a.mp3")}});
    RunTrelmo({"ncc.html"}, dir.path());
    EXPECT_EQ(Mp3Files(dir.path()), (std::map<std::string, std::string>{
                                        {"1_Gr\xC3\xBC\xC3\x9F" "e_aus_K\xC3\xB6ln.mp3", "a.mp3"}}));
  }
}

// The three messages tell how far a section got. An unreadable SMIL file yields no recording at
// all; a file that cannot take the new name stops the section before the rename; a recording that
// does not exist makes the rename itself fail.
TEST(RenamerSmil, RefusedBeforeAnythingIsRenamed) {
  using namespace std::string_literals;
  // The suffix s on the first text keeps what follows the NUL character; a plain literal would end
  // there. Replacing needs the bare old name in double quotes, so src=a.mp3 and "./a.mp3" both
  // fail. Omega has no place in Windows-1252, and writing a substitute would point the reference
  // at another name.
  const struct {
    const char* Name;
    std::string Title;
    std::string Smil;
    std::string Problems;
  } cases[] = {
      {"a NUL character in the SMIL file", "Eins", "<smil><audio src=\"a.mp3\"/>\0<par/></smil>\r\n"s,
       SmilFailed("a.smil")},
      {"the source without double quotes", "Eins", "<smil><audio src=a.mp3 /></smil>\r\n", SmilFailed("a.smil")},
      {"the source with a folder part", "Eins", "<smil><audio src=\"./a.mp3\"/></smil>\r\n", SmilFailed("a.smil")},
      {"a new name Windows-1252 cannot hold", "&Omega;",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><smil t=\"\xE4\"><audio src=\"a.mp3\"/></smil>\r\n",
       SmilFailed("a.smil")},
      {"a SMIL file that cannot be read as UTF-8", "Eins", "\xEF\xBB\xBF<smil><audio src=\"a.mp3\"/>\xFF</smil>",
       NoMp3("a.smil")},
      {"single-quoted source: no such file", "Eins", "<smil><audio src='a.mp3' /></smil>\r\n",
       RenameFailed("'a.mp3'", "1_Eins.mp3")},
      {"an MP3 file that does not exist", "Eins", "<smil><audio src=\"fehlt.mp3\"/></smil>\r\n",
       RenameFailed("fehlt.mp3", "1_Eins.mp3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteBook(dir.path(), {{"ncc.html", Ncc(Anchor("a.smil#x", c.Title))}, {"a.smil", c.Smil}, {"a.mp3", "x"}});
    const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
    EXPECT_EQ(AfterBanner(run.Out), kLoaded + c.Problems + Summary(0, 1));
    EXPECT_EQ(test::ReadAll(dir / "a.smil"), c.Smil);
    // The list has no journal: a run that renames nothing leaves no new file behind.
    EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"a.mp3", "a.smil", "ncc.html"}));
  }
}

// Here a.smil plays the notes' recording between two parts of its own, so it is rewritten once for
// each section: first for "1_Kapitel.mp3", later for "2_Anmerkungen.mp3". The second rewrite must
// keep the first.
TEST(RenamerSmil, NoteBodiesInOtherSmilFilesAreRewrittenToo) {
  test::TempDir dir;
  WriteBook(dir.path(),
            {{"ncc.html", Ncc(Anchor("a.smil#x", "Kapitel") + "<span class=\"noteref\"><a href=\"a.smil#n\">1</a>" +
                              "</span>\r\n" + Anchor("n.smil#x", "Anmerkungen"))},
             {"a.smil", Smil({"a.mp3", "n.mp3", "a.mp3"})},
             {"n.smil", Smil({"n.mp3"})},
             // Not reached from the NCC file, but part of the book all the same.
             {"Extra.SMIL", Smil({"n.mp3"}, "\n")},
             {"a.mp3", Audio("a.mp3")},
             {"n.mp3", Audio("n.mp3")}});
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(2, 0));
  EXPECT_EQ(test::ReadAll(dir / "a.smil"), Smil({"1_Kapitel.mp3", "2_Anmerkungen.mp3", "1_Kapitel.mp3"}));
  EXPECT_EQ(test::ReadAll(dir / "n.smil"), Smil({"2_Anmerkungen.mp3"}));
  // Found despite its extension in capitals, and saved with CR LF although it was written with LF
  // only.
  EXPECT_EQ(test::ReadAll(dir / "Extra.SMIL"), Smil({"2_Anmerkungen.mp3"}));
  ExpectEverySourceExists(dir.path());
}

// The section's own n.smil could take the new name, but b.smil names the same recording and
// cannot. Renaming anyway would leave b.smil pointing at a file that is gone, so the whole section
// fails, the message names b.smil, and n.smil stays as it was.
TEST(RenamerSmil, AnotherSmilFileThatCannotTakeTheNewNameStopsTheRename) {
  using namespace std::string_literals;
  test::TempDir dir;
  const std::string nul = "<smil><audio src=\"n.mp3\"/>\0</smil>"s;
  WriteBook(dir.path(), {{"ncc.html", Ncc(Anchor("n.smil#x", "Anmerkungen"))},
                         {"n.smil", Smil({"n.mp3"})},
                         {"b.smil", nul},
                         {"n.mp3", Audio("n.mp3")}});
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + SmilFailed("b.smil") + Summary(0, 1));
  EXPECT_EQ(test::ReadAll(dir / "n.smil"), Smil({"n.mp3"}));
  EXPECT_EQ(test::ReadAll(dir / "b.smil"), nul);
  EXPECT_EQ(test::ReadAll(dir / "n.mp3"), Audio("n.mp3"));
}

// Six sections: three whose href leads out of the book, by "..", by an absolute path and through a
// subfolder; two whose audio source leads out; and one that stays inside. The files outside do
// exist, so each failure comes from the place they are in and not from a missing file.
TEST(RenamerSafety, BookInputCannotReachOutsideTheBook) {
  test::TempDir dir;
  const fs::path book = dir / "buch";
  // The content of a.smil, a file inside the book whose audio source leads outside.
  const std::string outsideSmil = Smil({"../geheim.mp3"});
  WriteBook(dir.path(), {{"geheim.smil", Smil({"geheim.mp3"})}, {"geheim.mp3", "geheim"}});
  const std::string abs = (dir / "geheim.smil").string();
  const std::string absMp3 = (dir / "geheim.mp3").string();
  WriteBook(book, {{"ncc.html", Ncc(Anchor("../geheim.smil#x", "Eins") + Anchor(abs + "#x", "Zwei") +
                                    Anchor("sub/../../geheim.smil#x", "Drei") + Anchor("a.smil#x", "Vier") +
                                    Anchor("b.smil#x", "Fuenf") + Anchor("sub/c.smil#x", "Sechs"))},
                   {"a.smil", outsideSmil},
                   {"b.smil", Smil({absMp3})},
                   {"sub/c.smil", Smil({"c.mp3"})},
                   {"c.mp3", Audio("c.mp3")}});
  const auto before = fs::last_write_time(dir / "geheim.smil");
  // Made read-only so that clearing the attribute before a write would show in the permission bits
  // afterwards.
  chmod((dir / "geheim.smil").c_str(), 0444);
  const TProgramRun run = RunTrelmo({"buch/ncc.html"}, dir.path());
  // A SMIL file outside is reported like a missing one, with the href put behind the book's folder
  // as it stands, even when it is absolute. The five failures use no number, so the sixth section
  // gets 1.
  EXPECT_EQ(AfterBanner(run.Out), "Lade \"buch/ncc.html\"...OK.\n" + MissingSmil("buch/../geheim.smil") +
                                      MissingSmil("buch/" + abs) + MissingSmil("buch/sub/../../geheim.smil") +
                                      NoMp3("buch/a.smil") + NoMp3("buch/b.smil") +
                                      Summary(1, 5, "buch/ncc.html"));
  // Beside the book nothing was added or renamed.
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"geheim.smil", "geheim.mp3"}));
  EXPECT_EQ(test::ReadAll(dir / "geheim.smil"), Smil({"geheim.mp3"}));
  EXPECT_EQ(test::ReadAll(dir / "geheim.mp3"), "geheim");
  EXPECT_EQ(fs::last_write_time(dir / "geheim.smil"), before);
  // Read-only stays read-only: the attributes of a file outside were not touched.
  struct stat st;
  ASSERT_EQ(stat((dir / "geheim.smil").c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds together with the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // A SMIL file in a folder of the book is fine; its MP3 file is the book's.
  EXPECT_EQ(test::ReadAll(book / "1_Sechs.mp3"), Audio("c.mp3"));
}

}  // namespace
}  // namespace trelmo
