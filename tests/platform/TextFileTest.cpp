// LoadTextFile: one text straight from a file must be exactly what the
// string list loads and joins, with the same encoding and the same errors.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

namespace trelmo {
namespace {

using test::TempDir;
using test::WriteAll;

struct TListLoad {
  String Text;
  TTextEncoding Encoding;
  bool ByteOrderMark;
};

TListLoad ThroughList(const String& path) {
  TStringList list;
  list.LoadFromFile(path);
  return {list.Text(), list.Encoding(), list.HasByteOrderMark()};
}

void ExpectSameAsList(const std::string& name, const std::string& bytes) {
  TempDir dir;
  const String path = FromUtf8((dir / "t.html").string());
  WriteAll(dir / "t.html", bytes);
  const TListLoad expected = ThroughList(path);
  const TTextFile file = LoadTextFile(path);
  EXPECT_EQ(ToUtf8(file.Text), ToUtf8(expected.Text)) << name;
  EXPECT_EQ(file.Text.size(), expected.Text.size()) << name;
  EXPECT_EQ(file.Encoding, expected.Encoding) << name;
  EXPECT_EQ(file.ByteOrderMark, expected.ByteOrderMark) << name;

  // The same bytes from memory.
  TStringList list;
  list.LoadFromBytes(bytes);
  const TTextFile fromBytes = LoadTextBytes(bytes);
  EXPECT_EQ(ToUtf8(fromBytes.Text), ToUtf8(list.Text())) << name;
  EXPECT_EQ(fromBytes.Encoding, list.Encoding()) << name;
  EXPECT_EQ(fromBytes.ByteOrderMark, list.HasByteOrderMark()) << name;
}

std::string Utf16LE(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(TextFileTest, LineBreaksAsTheListJoinsThem) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"crlf", "<p>a</p>\r\n<p>b</p>\r\n"},
      {"lf", "<p>a</p>\n<p>b</p>\n"},
      {"cr", "a\rb\r"},
      {"no final break", "<p>a</p>\nb"},
      {"one character", "x"},
      {"only breaks", "\n\n\r\n\r\r"},
      {"cr then lf split by text", "a\r\rb\n\nc\r\n\n"},
      {"lf cr is two breaks", "a\n\rb"},
      {"nul ends the text", "ab\ncd\0ef\ngh"},
      {"nul first", std::string("\0abc", 4)},
      {"nul after break", std::string("ab\r\n\0x", 6)},
      {"utf8 with mark and lf", "\xEF\xBB\xBF<h1>Br\xC3\xBC" "cke</h1>\n\xE2\x82\xAC"},
      {"utf8 without mark", "\xC3\xA4\n\xC3\xB6\r\xC3\xBC"},
      {"windows-1252", "\xE4\n\xF6\r\n\x80"},
      {"utf16le", Utf16LE(u"a\nb\rc\r\nd")},
      {"utf16le with nul", Utf16LE(std::u16string(u"a\nb\0c", 5))},
      {"ascii declaring latin1", "<meta charset=iso-8859-1>\nx"},
  };
  for (const auto& c : cases) ExpectSameAsList(c.name, c.bytes);
}

// Random texts from the characters that matter to the line rules, in the
// encodings that decode with room to spare (UTF-8 with multi-byte
// characters) and without (pure ASCII, UTF-16).
TEST(TextFileTest, RandomTextsAsTheListJoinsThem) {
  std::mt19937 random(20261216);
  const std::vector<std::string> pieces = {"\r", "\n", "\r\n", "a", "<b>", " ", "\xC3\xA4", "\xE2\x82\xAC"};
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 40);
    const bool ascii = round % 3 == 0;
    for (int i = 0; i < length; ++i) {
      const std::string& piece = pieces[random() % pieces.size()];
      if (ascii && static_cast<unsigned char>(piece[0]) >= 0x80) continue;
      bytes += piece;
    }
    if (round % 7 == 0) bytes.insert(bytes.size() / 2, 1, '\0');
    ExpectSameAsList("round " + std::to_string(round), bytes);
    if (round % 5 == 0) ExpectSameAsList("utf16 round " + std::to_string(round), Utf16LE(FromUtf8(bytes)));
  }
}

// Writing one text back must give the bytes of a list that took the text
// and saved it: the same line breaks, the same cut at a NUL, the same mark
// and the same refusal of a character the encoding cannot hold.
TEST(TextFileTest, SavedTextIsWhatTheListSaves) {
  std::mt19937 random(1216);
  const std::vector<std::u16string> pieces = {u"\r", u"\n", u"\r\n", u"a", u"<b>", u"\u00E4", u"\u20AC",
                                              u"\u0153", u"\u4E2D", std::u16string(1, u'\0')};
  const struct {
    TTextEncoding encoding;
    bool mark;
  } targets[] = {{TTextEncoding::Utf8, false},    {TTextEncoding::Utf8, true},     {TTextEncoding::Windows1252, false},
                 {TTextEncoding::Utf16LE, true},  {TTextEncoding::Utf16BE, true},  {TTextEncoding::Utf16LE, false}};
  int refused = 0;
  for (int round = 0; round < 200; ++round) {
    String text;
    const int length = static_cast<int>(random() % 30);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    for (const auto& target : targets) {
      TStringList list;
      list.SetEncoding(target.encoding, target.mark);
      list.SetText(text);
      std::string expected;
      try {
        expected = list.SaveToBytes();
      } catch (const EEncodingError&) {
        ++refused;
        EXPECT_THROW(SaveTextBytes(text, target.encoding, target.mark), EEncodingError) << round;
        continue;
      }
      EXPECT_EQ(SaveTextBytes(text, target.encoding, target.mark), expected) << round;
    }
  }
  // The table above must reach the refusal too, or half the rule is untested.
  EXPECT_GT(refused, 0);
}

TEST(TextFileTest, ErrorsAsTheListRaisesThem) {
  TempDir dir;
  EXPECT_THROW(LoadTextFile(FromUtf8((dir / "fehlt.html").string())), EFOpenError);
  EXPECT_THROW(LoadTextFile(FromUtf8(dir.str())), EFOpenError);
  WriteAll(dir / "bad.html", "\xEF\xBB\xBF" "a\xFF" "b");
  const String bad = FromUtf8((dir / "bad.html").string());
  String listMessage;
  String fileMessage;
  try {
    ThroughList(bad);
  } catch (const EEncodingError& e) {
    listMessage = e.Message();
  }
  try {
    LoadTextFile(bad);
  } catch (const EEncodingError& e) {
    fileMessage = e.Message();
  }
  EXPECT_FALSE(listMessage.empty());
  EXPECT_EQ(ToUtf8(fileMessage), ToUtf8(listMessage));

  TStringList list;
  EXPECT_THROW(list.LoadFromBytes("\xEF\xBB\xBF" "a\xFF"), EEncodingError);
  EXPECT_THROW(LoadTextBytes("\xEF\xBB\xBF" "a\xFF"), EEncodingError);
}

}  // namespace
}  // namespace trelmo
