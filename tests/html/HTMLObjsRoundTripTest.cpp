// Tag texts of real pages, parsed and written back, give the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "html/HTMLObjs.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;

// Enough for variety, small enough for a sanitizer build: the larger pages
// are mostly more of the same tags, so only their beginning is read.
constexpr std::size_t kMaxFiles = 300;
constexpr std::size_t kMaxBytesPerFile = 64 * 1024;

bool IsSeparator(char16_t c) { return c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

// The HTML files under /usr/share/doc, in a stable order.
std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec);
  if (ec) return files;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string ext = path.extension().string();
    if ((ext == ".html" || ext == ".htm") && it->is_regular_file(ec)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  if (files.size() > kMaxFiles) files.resize(kMaxFiles);
  return files;
}

// The beginning of a file; a cut in the middle of a tag only loses that
// tag, since the scan needs its ">".
std::string ReadHead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(kMaxBytesPerFile, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

bool StartsWithNoCase(StringView text, std::size_t at, StringView prefix) {
  return text.size() - at >= prefix.size() && SameText(text.substr(at, prefix.size()), prefix);
}

// The tag texts of a page, "<" to the next ">", leaving out comments and
// the bodies of scripts and style sheets.
std::vector<String> TagTexts(StringView page) {
  std::vector<String> tags;
  std::size_t i = 0;
  while ((i = page.find(u'<', i)) != StringView::npos) {
    if (page.compare(i, 4, u"<!--") == 0) {
      const std::size_t end = page.find(u"-->", i + 4);
      if (end == StringView::npos) break;
      i = end + 3;
      continue;
    }
    const std::size_t close = page.find(u'>', i + 1);
    if (close == StringView::npos) break;
    tags.emplace_back(page.substr(i, close - i + 1));
    const bool script = StartsWithNoCase(page, i, u"<script");
    const bool style = StartsWithNoCase(page, i, u"<style");
    i = close + 1;
    if (script || style) {
      const StringView closing = script ? StringView(u"</script") : StringView(u"</style");
      std::size_t end = i;
      while (end < page.size() && !StartsWithNoCase(page, end, closing)) ++end;
      i = end;
    }
  }
  return tags;
}

// Which tag texts the parsing rules cannot give back, and why:
// - an odd number of double quotes: the token still inside quotes at the
//   end of the text is dropped;
// - a separator right before ">": it ends the last token, and a token loses
//   its separator to trimming; only separators between tokens come back;
// - a control character that is no separator: trimming removes it where
//   it stands at the edge of a token.
bool CanRoundTrip(StringView tag) {
  const StringView body = tag.substr(1, tag.size() - 2);
  if (std::count(body.begin(), body.end(), u'"') % 2 != 0) return false;
  if (!body.empty() && IsSeparator(body.back())) return false;
  return std::none_of(body.begin(), body.end(), [](char16_t c) { return c < 0x20 && !IsSeparator(c); });
}

// Every separator outside double quotes comes back as one blank: the rules
// keep where a token ends, not which separator ended it.
String Expected(StringView tag) {
  String result(tag);
  bool inQuote = false;
  for (char16_t& c : result) {
    if (c == u'"') inQuote = !inQuote;
    if (!inQuote && IsSeparator(c)) c = u' ';
  }
  return result;
}

TEST(ObjsTagRoundTrip, RealPagesGiveTheirTagTextsBack) {
  const std::vector<fs::path> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no HTML files under /usr/share/doc";

  std::size_t checked = 0, identical = 0, excluded = 0, failures = 0;
  for (const fs::path& file : files) {
    const std::string bytes = ReadHead(file);
    for (const String& text : TagTexts(FromUtf8(bytes))) {
      if (!CanRoundTrip(text)) {
        ++excluded;
        continue;
      }
      const auto tag = THTMLElement::CreateFromText<TTagObject>(nullptr, text);
      const String expected = Expected(text);
      ++checked;
      if (expected == text) ++identical;
      if (tag->Text() != expected && ++failures <= 20)
        ADD_FAILURE() << file << ":\n  tag      " << ToUtf8(text) << "\n  expected " << ToUtf8(expected)
                      << "\n  written  " << ToUtf8(tag->Text());
    }
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(checked, 0u) << "the corpus held no tag that can round-trip";
  std::cout << "[ corpus   ] " << files.size() << " files, " << checked << " tags checked (" << identical
            << " byte for byte), " << excluded << " excluded\n";
}

// The scanner and the exclusions themselves, so that the corpus test cannot
// pass by checking nothing.
TEST(ObjsTagRoundTrip, ScannerAndExclusions) {
  const std::vector<String> tags =
      TagTexts(u"<p a=1>x<!-- <b> -->y<script type=t>if (a<b) c();</script><STYLE>p>q{}</STYLE><br />");
  EXPECT_EQ(tags, (std::vector<String>{u"<p a=1>", u"<script type=t>", u"</script>", u"<STYLE>", u"</STYLE>",
                                       u"<br />"}));
  EXPECT_TRUE(CanRoundTrip(u"<a href=\"x y\">"));
  EXPECT_TRUE(CanRoundTrip(u"< a>"));
  EXPECT_FALSE(CanRoundTrip(u"<a title=\"x>"));
  EXPECT_FALSE(CanRoundTrip(u"<a href=x >"));
  EXPECT_FALSE(CanRoundTrip(u"<a\fhref=x>"));
  EXPECT_EQ(Expected(u"<a\r\nhref=\"x\ty\"\tid=1>"), u"<a  href=\"x\ty\" id=1>");
}

}  // namespace
}  // namespace trelmo
