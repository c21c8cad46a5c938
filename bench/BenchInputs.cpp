/*
 * Builds reproducible HTML text, finds and reads real ncc.html files, and takes such bytes through
 * several parsers whose cost is to be compared. Both generators append to one string that starts
 * from the same head, and the general one draws its words and sizes from a random sequence
 * restarted on each call, so equal arguments give equal bytes. The libxml2 side has a streaming
 * pass that only counts and a tree build; a tree has to be counted before it is freed. The memory
 * figures describe the whole process, so what a load costs is the difference between two readings.
 */
#include "BenchInputs.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace trelmo::bench {

namespace {

// Leaves the head element open: each generator adds its own title and then closes it.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n"
    "<meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\" />\r\n";

// A fixed sequence, so that every run and every program sees the same text.
class TRandom {
 public:
  // A 64-bit linear congruential step that wraps on overflow. Only the top 31 bits are handed out,
  // because the low bits of such a generator repeat after short periods.
  uint32_t Next() {
    fState = fState * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(fState >> 33);
  }
  // The result lies in 0 to n - 1; n must not be 0, as it is the divisor.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next()) % n; }

 private:
  uint64_t fState = 0x5EEDF00DULL;
};

// The length of this list is the divisor of each word draw, so adding or removing a word changes
// all the general text, and figures taken before and after no longer compare.
constexpr std::string_view kWords[] = {
    "der",    "Weg",     "führt",  "über",     "die",    "Brücke", "nach",  "Köln",     "und",
    "weiter", "durch",   "den",    "Wald",     "Grüße",  "aus",    "dem",   "Süden",    "eine",
    "kleine", "Geschichte", "von", "Märchen",  "Sagen",  "am",     "Fluss", "Heimkehr", "Abend"};

void AppendWords(std::string& out, TRandom& random, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += kWords[random.Below(std::size(kWords))];
  }
}

}  // namespace

// Heading 14, for example, gets id h14, a link to s000014.smil#t14 and the text "Kapitel 14 Grüße"
// (14 divides by 7), followed by a span for page 7. The count must not be negative: the cast in
// the reserve would turn it into a huge size.
std::string MakeNccInput(int headings) {
  std::string out(kHead);
  out += "<title>Die Reise nach Köln</title>\r\n<meta name=\"ncc:tocItems\" content=\"";
  out += std::to_string(headings);
  out += "\" />\r\n</head>\r\n<body>\r\n";
  out.reserve(static_cast<std::size_t>(headings) * 96 + 512);
  for (int i = 1; i <= headings; ++i) {
    const std::string n = std::to_string(i);
    // Large enough for any positive int: "s", up to ten digits and the final zero make 12
    // characters.
    char smil[16];
    std::snprintf(smil, sizeof smil, "s%06d", i);
    out += "<h1 id=\"h";
    out += n;
    out += "\"><a href=\"";
    out += smil;
    out += ".smil#t";
    out += n;
    out += "\">Kapitel ";
    out += n;
    if (i % 7 == 0) out += " Grüße";
    out += "</a></h1>\r\n";
    if (i % 2 == 0) {
      out += "<span class=\"page-normal\" id=\"p";
      out += n;
      out += "\"><a href=\"";
      out += smil;
      out += ".smil#p";
      out += n;
      out += "\">";
      out += std::to_string(i / 2);
      out += "</a></span>\r\n";
    }
  }
  out += "</body>\r\n</html>\r\n";
  return out;
}

// The size is tested only before a section starts, so the result runs past `bytes` by the rest of
// the last section and the closing tags. A target smaller than the head gives a page without
// sections.
std::string MakeGeneralInput(std::size_t bytes) {
  TRandom random;
  std::string out(kHead);
  out += "<title>Allgemeine Seite</title>\r\n"
         "<style type=\"text/css\">body { margin: 0 } p.note > b { color: #336 }</style>\r\n"
         "</head>\r\n<body class=\"page\" onload=\"init()\">\r\n";
  out.reserve(bytes + 4096);
  uint32_t n = 0;
  while (out.size() < bytes) {
    const std::string id = std::to_string(n);
    out += "<div class=\"section level";
    out += std::to_string(n % 4);
    out += "\" id=\"d";
    out += id;
    out += "\" data-index=";  // an unquoted value now and then
    out += id;
    out += ">\r\n<h2 title='Abschnitt ";
    out += id;
    out += "'>";
    // The count is drawn before the words, as arguments are evaluated ahead of the call; here it
    // is 3 to 6.
    AppendWords(out, random, 3 + random.Below(4));
    out += "</h2>\r\n";
    const std::size_t paragraphs = 2 + random.Below(3);
    for (std::size_t p = 0; p < paragraphs; ++p) {
      out += "<p class=\"text\" style=\"margin-left: 2em; color: #222\">";
      AppendWords(out, random, 8 + random.Below(12));
      out += " <b>";
      AppendWords(out, random, 2);
      out += "</b> &amp; <a href=\"seite";
      out += std::to_string(random.Below(1000));
      out += ".html#anker\" target=\"_blank\">";
      AppendWords(out, random, 2 + random.Below(3));
      out += "</a> ";
      AppendWords(out, random, 5 + random.Below(10));
      out += ".<br>\r\n<img src=\"bild";
      out += id;
      out += ".png\" alt=\"Bild\" width=\"120\" height=\"80\"></p>\r\n";
    }
    // The divisors 5, 8 and 16 mix the rarer blocks at different rates. Section 0 has the table,
    // the comment and the script; the next with all three is section 80.
    if (n % 5 == 0) {
      out += "<table border=\"1\" cellpadding=\"2\"><tr><th>Name</th><th>Wert</th></tr>\r\n";
      for (int r = 0; r < 3; ++r) {
        out += "<tr><td>";
        AppendWords(out, random, 1);
        out += "</td><td align=\"right\">";
        out += std::to_string(random.Below(100000));
        out += "</td></tr>\r\n";
      }
      out += "</table>\r\n";
    }
    if (n % 8 == 0) {
      out += "<!-- Abschnitt ";
      out += id;
      out += " geprüft, <b>nicht</b> verändern -->\r\n";
    }
    // The script holds "<b>", "</b>" and "a < b > c" in strings and a comment, so a parser has to
    // treat script content as raw text instead of opening tags there.
    if (n % 16 == 0) {
      out += "<script type=\"text/javascript\">\r\n// Zähler für Abschnitt ";
      out += id;
      out += "\r\nvar s";
      out += id;
      out += " = '<b>' + ";
      out += id;
      out += " + \"</b>\"; /* a < b > c */\r\nif (s";
      out += id;
      out += ".length > 3) { document.title = s";
      out += id;
      out += "; }\r\n</script>\r\n";
    }
    out += "</div>\r\n";
    ++n;
  }
  out += "</body>\r\n</html>\r\n";
  return out;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg reports failure as -1, which must not reach the resize as a size.
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<std::size_t>(size));
  in.read(bytes.data(), size);
  return static_cast<bool>(in);
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<std::string> FindBookNccFiles() {
  const char* configured = std::getenv("TRELMO_BENCH_BOOKS");
  // Without the variable: the books folder beside the repository, for a
  // program started from the repository root as scripts/bench.sh does.
  const std::filesystem::path root = configured != nullptr ? configured : "../shared/books";
  std::vector<std::string> found;
  std::error_code error;
  // With the error code, a missing or unreadable root gives an empty range instead of an
  // exception, hence an empty result.
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::filesystem::path ncc = entry.path() / "ncc.html";
    if (std::filesystem::is_regular_file(ncc, error)) found.push_back(ncc.string());
  }
  // Directory order is unspecified; sorting keeps the order of the books the same between runs.
  std::sort(found.begin(), found.end());
  return found;
}

// Includes the cost of turning the bytes into a string list, whereas LoadText starts from text
// that is already a String.
std::unique_ptr<THTMLObject> LoadThroughStrings(std::string_view bytes) {
  TStringList list;
  list.LoadFromBytes(bytes);
  auto doc = std::make_unique<THTMLObject>();
  doc->LoadFromStrings(list);
  return doc;
}

std::unique_ptr<THTMLObject> LoadText(const String& text) {
  auto doc = std::make_unique<THTMLObject>();
  doc->SetText(text);
  return doc;
}

namespace {

constexpr int kLibxmlOptions = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

// Global because the parser is created without user data for the callback. Each pass resets it, so
// two passes must not run at the same time.
long gSaxEvents = 0;
void CountStart(void*, const xmlChar*, const xmlChar**) { ++gSaxEvents; }

}  // namespace

long LibxmlSaxParse(std::string_view bytes) {
  // All callbacks empty except one counter, so that the figure is the
  // tokenizer's and nothing is built.
  htmlSAXHandler sax;
  // A null callback is one libxml2 skips, so clearing the struct turns off everything not set
  // afterwards.
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = CountStart;
  gSaxEvents = 0;
  htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (ctxt == nullptr) return -1;
  htmlCtxtUseOptions(ctxt, kLibxmlOptions);
  // Pieces of 1 MB: the push parser's own buffer stays small.
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    htmlParseChunk(ctxt, bytes.data() + at, static_cast<int>(n), 0);
  }
  // The empty last chunk with the terminate flag tells the parser that the input is complete, so
  // that it handles what it still holds back.
  htmlParseChunk(ctxt, nullptr, 0, 1);
  htmlFreeParserCtxt(ctxt);
  return gSaxEvents;
}

// The size is passed as an int, so the input must stay below 2 GB. The name "bench.html" only
// labels the document; no file is opened. The caller owns the tree.
void* LibxmlTreeParse(std::string_view bytes) {
  return htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "bench.html", "UTF-8", kLibxmlOptions);
}

void FreeLibxmlTree(void* doc) { xmlFreeDoc(static_cast<xmlDocPtr>(doc)); }

// Counts elements at every depth. From a node without children or next sibling it climbs until an
// ancestor has a sibling: in html(head(title), body) it goes from title up to head and across to
// body. A null document counts 0.
long LibxmlTreeElementCount(void* doc) {
  long count = 0;
  // Depth-first without recursion: the tree can be deep.
  xmlNodePtr node = xmlDocGetRootElement(static_cast<xmlDocPtr>(doc));
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE) ++count;
    if (node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) node = node->parent;
    // Null here means the climb went past the document node, which ends the walk.
    if (node != nullptr) node = node->next;
  }
  return count;
}

// Quotes, comments and scripts get no special treatment: "<!-- <b> -->" counts as one, from the
// first "<" to the first ">". A "<" with no ">" after it ends the scan uncounted.
std::size_t ScanBrackets(std::string_view bytes) {
  std::size_t tags = 0;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  for (;;) {
    const void* open = std::memchr(p, '<', static_cast<std::size_t>(end - p));
    if (open == nullptr) break;
    p = static_cast<const char*>(open) + 1;
    const void* close = std::memchr(p, '>', static_cast<std::size_t>(end - p));
    if (close == nullptr) break;
    p = static_cast<const char*>(close) + 1;
    ++tags;
  }
  return tags;
}

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Blocks malloc maps directly are missing from uordblks and are counted in hblkhd, so large
  // buffers show up only in the sum.
  return info.uordblks + info.hblkhd;
}

// The second field of statm is the resident size in pages: 2500 pages of 4096 bytes give 2500 * 4
// = 10000. The result is 0 when the file cannot be opened or parsed.
long CurrentRssKb() {
  long pages = 0;
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Linux gives ru_maxrss in kilobytes. It is the high-water mark of the process and never falls, so
// a later, smaller load in the same process still shows the earlier peak.
long PeakRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace trelmo::bench
