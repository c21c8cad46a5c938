// One load in a fresh process: the first parse pays for every page the
// allocator has not touched yet, which a warm benchmark loop hides.
//
//   trelmo_load_once MODE FILE
//
// MODE: file (THTMLObject::LoadFromFile, reading included), strings
// (TStringList::LoadFromBytes + LoadFromStrings), settext (SetText of the
// text decoded beforehand), libxml2_tree (htmlReadMemory), libxml2_sax
// (push parser, empty callbacks), memchr (bracket scan).
//
// Prints one line of "key=value" fields: bytes, seconds, MB/s of the load
// (freeing is not timed), the process's peak resident set, and what the
// loaded document added to the heap and to the resident set while it is
// alive (temporaries of the load already freed).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "BenchInputs.h"
#include "html/HTMLParser.h"

namespace {

using namespace trelmo::bench;

int Usage() {
  std::fprintf(stderr, "usage: trelmo_load_once file|strings|settext|libxml2_tree|libxml2_sax|memchr FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string mode = argv[1];
  const std::string path = argv[2];

  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::size_t size = bytes.size();
  trelmo::String text;
  if (mode == "settext") {
    trelmo::TStringList list;
    list.LoadFromBytes(bytes);
    text = list.Text();
  }
  // The file load reads for itself; its bytes must not count as the
  // document's memory.
  if (mode == "file") std::string().swap(bytes);

  const std::size_t heapBefore = HeapInUse();
  const long rssBefore = CurrentRssKb();
  std::unique_ptr<trelmo::THTMLObject> doc;
  void* tree = nullptr;
  long seen = 0;

  const auto start = std::chrono::steady_clock::now();
  if (mode == "file") {
    doc = std::make_unique<trelmo::THTMLObject>();
    doc->LoadFromFile(trelmo::FromUtf8(path));
  } else if (mode == "strings") {
    doc = LoadThroughStrings(bytes);
  } else if (mode == "settext") {
    doc = LoadText(text);
  } else if (mode == "libxml2_tree") {
    tree = LibxmlTreeParse(bytes);
  } else if (mode == "libxml2_sax") {
    seen = LibxmlSaxParse(bytes);
  } else if (mode == "memchr") {
    seen = static_cast<long>(ScanBrackets(bytes));
  } else {
    return Usage();
  }
  const auto stop = std::chrono::steady_clock::now();

  const long rssAfter = CurrentRssKb();
  const std::size_t heapAfter = HeapInUse();
  if (doc) seen = doc->Tags().Count();
  if (tree != nullptr) seen = LibxmlTreeElementCount(tree);
  if (seen <= 0) {
    std::fprintf(stderr, "%s found nothing in %s\n", mode.c_str(), path.c_str());
    return 1;
  }

  const double seconds = std::chrono::duration<double>(stop - start).count();
  std::printf("mode=%s bytes=%zu seconds=%.6f mbps=%.2f items=%ld peak_rss_kb=%ld heap_added=%lld rss_added_kb=%ld\n",
              mode.c_str(), size, seconds, static_cast<double>(size) / 1e6 / seconds, seen, PeakRssKb(),
              static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore), rssAfter - rssBefore);
  // The document dies with the process; a free here would only cost time.
  if (tree != nullptr) FreeLibxmlTree(tree);
  return 0;
}
