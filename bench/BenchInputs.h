// Inputs and load paths shared by the benchmark binary and the one-shot
// loader: generated documents, the real books found at run time, and the
// same bytes through each parser being compared.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html/HTMLParser.h"

namespace trelmo::bench {

// A navigation file as a DAISY producer writes it: `headings` sections,
// each an h1 with an anchor into its SMIL file, and a page-number span
// after every second one. About 90 bytes per heading, UTF-8 with a few
// umlauts.
std::string MakeNccInput(int headings);

// General markup of about `bytes` bytes: nested blocks with quoted and
// unquoted attributes, prose, inline tags, tables, comments and scripts.
std::string MakeGeneralInput(std::size_t bytes);

// The whole file, or false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// ncc.html of every book below the books folder (TRELMO_BENCH_BOOKS, else
// ../shared/books from the working directory), sorted; empty when there is none.
std::vector<std::string> FindBookNccFiles();

// The load paths. Each builds a complete document from `bytes` and frees
// nothing; the caller decides whether freeing is measured.
std::unique_ptr<THTMLObject> LoadThroughStrings(std::string_view bytes);
std::unique_ptr<THTMLObject> LoadText(const String& text);

// libxml2's HTML parser: the SAX pass with every callback empty, and the
// tree build. The tree is returned as an opaque pointer for FreeLibxmlTree.
// Both return the number of nodes seen (tree: top-level children of the
// root, enough to prove the parse got to the end).
long LibxmlSaxParse(std::string_view bytes);
void* LibxmlTreeParse(std::string_view bytes);
void FreeLibxmlTree(void* doc);
long LibxmlTreeElementCount(void* doc);

// The least any tokenizer must do: find every "<" and the ">" after it.
std::size_t ScanBrackets(std::string_view bytes);

// Bytes of heap in use (malloc's own count, large blocks included).
std::size_t HeapInUse();
// Resident set now and at its peak, in kilobytes.
long CurrentRssKb();
long PeakRssKb();

}  // namespace trelmo::bench
