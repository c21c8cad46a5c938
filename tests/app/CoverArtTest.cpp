// The cover picture: which bytes are taken, under which names a book's
// folder offers one, and which of several wins.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/CoverArt.h"
#include "common/MemoryFileSystem.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

// Checks the functions for cover pictures directly in the test process, each through a table of
// cases. Byte strings go to the checks of kind and problem, lists of file names to the search for
// a cover, and files of a memory file system to the reading, which joins a path, its bytes and the
// verdict on them in one result. An empty problem text stands for a picture that is taken, an
// empty name for a folder without a cover. The tests share only the two sample pictures.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\xFF\xD9", 14);
// The explicit length keeps the NUL bytes inside; a string built from the pointer alone would end
// at the first one, right after the eight bytes of the signature.
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);

TEST(CoverArt, TheBytesDecideWhatAnImageIs) {
  // Kind and problem are separate answers: a JPEG one byte over kCoverSizeLimit is still of kind
  // Jpeg and yet has a problem, while one of exactly kCoverSizeLimit bytes has none, so the limit
  // itself is allowed.
  const struct {
    const char* Name;
    std::string Bytes;
    TImageKind Kind;
    const char16_t* Problem;
  } cases[] = {
      {"a JPEG", kJpeg, TImageKind::Jpeg, u""},
      {"a PNG", kPng, TImageKind::Png, u""},
      {"nothing", "", TImageKind::None, u"ist leer"},
      {"a JPEG cut after two bytes", kJpeg.substr(0, 2), TImageKind::None, u"ist weder ein JPEG- noch ein PNG-Bild"},
      {"a PNG signature with one byte wrong", "\x89PNG\r\n\x1A\r", TImageKind::None,
       u"ist weder ein JPEG- noch ein PNG-Bild"},
      {"a GIF", "GIF89a", TImageKind::None, u"ist weder ein JPEG- noch ein PNG-Bild"},
      {"a JPEG one byte over the limit", kJpeg + std::string(kCoverSizeLimit - kJpeg.size() + 1, '\0'),
       TImageKind::Jpeg, u"ist größer als 16 MB"},
      {"a JPEG just at the limit", kJpeg + std::string(kCoverSizeLimit - kJpeg.size(), '\0'), TImageKind::Jpeg, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ImageKindOf(c.Bytes), c.Kind);
    EXPECT_EQ(ToUtf8(CoverProblem(c.Bytes)), ToUtf8(c.Problem));
  }
  EXPECT_EQ(ToUtf8(ImageMimeType(TImageKind::Jpeg)), "image/jpeg");
  EXPECT_EQ(ToUtf8(ImageMimeType(TImageKind::Png)), "image/png");
  EXPECT_EQ(ToUtf8(FolderImageName(TImageKind::Jpeg)), "folder.jpg");
  EXPECT_EQ(ToUtf8(FolderImageName(TImageKind::Png)), "folder.png");
}

TEST(CoverArt, TheCoverOfAFolderIsFoundByItsName) {
  // The base name outranks the extension: cover.png wins over folder.jpg although .jpg comes
  // before .png. The order of the list does not matter: Cover.jpg stands second and wins, because
  // "C" (U+0043) comes before "c" (U+0063). The name comes back in the spelling of the folder.
  const struct {
    const char* Name;
    std::vector<String> Files;
    const char16_t* Found;
  } cases[] = {
      {"no picture", {u"ncc.html", u"a.mp3", u"bild.jpg"}, u""},
      {"any letter case", {u"ncc.html", u"COVER.JPG"}, u"COVER.JPG"},
      {"the German name", {u"Titelbild.jpeg"}, u"Titelbild.jpeg"},
      {"a PNG", {u"front.png"}, u"front.png"},
      {"cover before folder", {u"folder.jpg", u"cover.png"}, u"cover.png"},
      {"front before titelbild", {u"titelbild.jpg", u"front.jpg"}, u"front.jpg"},
      {".jpg before .jpeg before .png", {u"cover.png", u"cover.jpeg", u"cover.jpg"}, u"cover.jpg"},
      {"letter case only apart: the first in code order", {u"cover.jpg", u"Cover.jpg"}, u"Cover.jpg"},
      {"the name must be whole", {u"cover.jpg.bak", u"mycover.jpg", u"cover.gif", u"cover"}, u""},
      {"an umlaut is no other letter", {u"c\u00F6ver.jpg"}, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ToUtf8(FindCoverName(c.Files)), ToUtf8(c.Found));
    // Rows that find nothing have no name to check. For the others the search and IsCoverName must
    // agree on what a cover is called.
    if (*c.Found != u'\0') {
      EXPECT_TRUE(IsCoverName(c.Found));
    }
  }
  EXPECT_TRUE(IsCoverName(u"FOLDER.PNG"));
  EXPECT_FALSE(IsCoverName(u"folder.jpg "));
}

TEST(CoverArt, ReadingTellsWhyAPictureIsNotTaken) {
  test::TMemoryFileSystem files;
  files.AddFile(u"b/cover.jpg", kJpeg);
  files.AddFile(u"b/leer.png", "");
  files.AddFile(u"b/text.jpg", "kein Bild");
  const TCoverImage good = ReadCoverImage(files, u"b/cover.jpg");
  EXPECT_TRUE(good.Usable());
  EXPECT_EQ(good.Kind, TImageKind::Jpeg);
  EXPECT_EQ(good.Bytes, kJpeg);
  const struct {
    const char16_t* Path;
    const char16_t* Problem;
  } cases[] = {
      {u"b/fehlt.jpg", u"existiert nicht"},
      {u"b/leer.png", u"ist leer"},
      {u"b/text.jpg", u"ist weder ein JPEG- noch ein PNG-Bild"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Path));
    const TCoverImage read = ReadCoverImage(files, c.Path);
    EXPECT_FALSE(read.Usable());
    EXPECT_EQ(ToUtf8(read.Problem), ToUtf8(c.Problem));
    EXPECT_EQ(ToUtf8(read.Path), ToUtf8(c.Path));
    // A refused picture keeps its path and its reason but not its bytes: text.jpg holds the nine
    // bytes "kein Bild", and none of them are handed on.
    EXPECT_TRUE(read.Bytes.empty());
  }
}

}  // namespace
}  // namespace trelmo
