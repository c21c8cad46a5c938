// The index of quoted names in a book's SMIL files.
#include "app/SmilIndex.h"

#include <algorithm>
#include <iterator>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"

namespace trelmo {

namespace {

// File names are far shorter; longer quoted texts (descriptions, scripts)
// cannot be MP3 names and would only fill the index.
constexpr size_t kLongestIndexedText = 1024;

// Bytes kept for the renamer beyond this are read again instead; SMIL files
// are small, so only a very large book reaches it.
constexpr size_t kMostKeptBytes = size_t{64} << 20;

bool IsUtf16Mark(std::string_view bytes, bool& bigEndian) {
  TTextEncoding encoding = TTextEncoding::Utf8;
  if (!FindByteOrderMark(bytes, encoding) || encoding == TTextEncoding::Utf8) return false;
  bigEndian = encoding == TTextEncoding::Utf16BE;
  return true;
}

// The same bytes with every code-0 character turned into a blank, so that
// the string list does not stop reading there.
std::string BlankNulCharacters(std::string bytes) {
  bool bigEndian = false;
  if (IsUtf16Mark(bytes, bigEndian)) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      if (bytes[i] == '\0' && bytes[i + 1] == '\0') bytes[bigEndian ? i + 1 : i] = ' ';
    return bytes;
  }
  for (char& c : bytes)
    if (c == '\0') c = ' ';
  return bytes;
}

bool EndsWithSmil(StringView name) {
  constexpr StringView kExtension = u".smil";
  return name.size() > kExtension.size() && SameText(name.substr(name.size() - kExtension.size()), kExtension);
}

bool EndsWithMp3(StringView name) {
  constexpr StringView kExtension = u".mp3";
  return name.size() > kExtension.size() && SameText(name.substr(name.size() - kExtension.size()), kExtension);
}

}  // namespace

bool HoldsNulCharacter(std::string_view bytes) {
  bool bigEndian = false;
  if (IsUtf16Mark(bytes, bigEndian)) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      if (bytes[i] == '\0' && bytes[i + 1] == '\0') return true;
    return false;
  }
  return bytes.find('\0') != std::string_view::npos;
}

namespace {

// Adds `number` to an ascending list of numbers unless it is there.
void AddNumber(std::vector<int>& numbers, int number) {
  // Build numbers files in the order it reads them, so this is mostly an
  // append.
  if (numbers.empty() || numbers.back() < number) {
    numbers.push_back(number);
    return;
  }
  const auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
  if (*at != number) numbers.insert(at, number);
}

}  // namespace

namespace {

template <typename Take>
void ForEachQuotedText(StringView text, Take&& take) {
  size_t open = text.find(u'"');
  while (open != StringView::npos) {
    const size_t close = text.find(u'"', open + 1);
    if (close == StringView::npos) break;
    if (close - open - 1 <= kLongestIndexedText) take(text.substr(open + 1, close - open - 1));
    open = close;
  }
}

}  // namespace

size_t TFoldedHash::operator()(StringView text) const {
  uint64_t hash = 1469598103934665603ull;
  for (char16_t c : text) {
    hash ^= c < 0x80 ? AsciiUpper(c) : AnsiUpperChar(c);
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

std::vector<String> QuotedTexts(StringView text) {
  std::vector<String> result;
  ForEachQuotedText(text, [&result](StringView quoted) { result.emplace_back(quoted); });
  return result;
}

int TSmilIndex::FileNumber(const String& path) {
  // A file is numbered under every spelling that reached it, so a path the
  // index knows needs no look at the file (whose identity changes anyway
  // once it has been replaced).
  const auto known = fByPath.find(path);
  if (known != fByPath.end()) return known->second;
  TFileId id;
  if (fFiles.GetFileId(path, id)) return FileNumber(path, id);
  fPaths.push_back(path);
  const int number = static_cast<int>(fPaths.size()) - 1;
  fByPath.emplace(path, number);
  return number;
}

int TSmilIndex::FileNumber(const String& path, const TFileId& id) {
  const auto found = fById.find(id);
  int number;
  if (found != fById.end()) {
    number = found->second;
  } else {
    number = static_cast<int>(fPaths.size());
    fById.emplace(id, number);
    fPaths.push_back(path);
  }
  fByPath.emplace(path, number);
  return number;
}

void TSmilIndex::Build(const String& directory) {
  fPaths.clear();
  fById.clear();
  fByPath.clear();
  fNamedBy.clear();
  fSpellings.clear();
  fUnread.clear();
  fUndecodable.clear();
  fKept.clear();
  fKeptSize = 0;
  fNamedWithoutFile.clear();
  fListing = std::make_shared<const std::vector<String>>(fFiles.ListFiles(directory));
  const std::vector<String>& names = *fListing;
  fNames.clear();
  fNames.insert(names.begin(), names.end());
  fDirectory = directory;
  fListed = true;
  // Most quoted texts (identifiers, times) have a length no file name has;
  // they are passed over without hashing.
  std::vector<bool> nameLength(kLongestIndexedText + 1, false);
  for (const String& name : names)
    if (name.size() <= kLongestIndexedText) nameLength[name.size()] = true;
  for (const String& name : names)
    if (EndsWithSmil(name)) IndexFile(directory + name, nameLength);
}

int TSmilIndex::ListedWithExtension(StringView extension) const {
  int count = 0;
  if (!fListing) return count;
  for (const String& name : *fListing)
    if (name.size() >= extension.size() && AnsiSameText(StringView(name).substr(name.size() - extension.size()), extension))
      ++count;
  return count;
}

void TSmilIndex::IndexFile(const String& path, const std::vector<bool>& nameLength) {
  TFileStatus status;
  std::string bytes;
  const TFileRead read = fFiles.ReadFileWithStatus(path, status, bytes);
  // A FIFO or device is never read nor rewritten, so it names nothing; nor
  // does a link that leads out of the book, which is no part of it.
  if (read == TFileRead::Missing || read == TFileRead::NotRegular || read == TFileRead::OutsideBook) return;
  const int number = FileNumber(path, status.Id);
  TTextFile text;
  if (read == TFileRead::Read) {
    try {
      text = LoadTextBytes(HoldsNulCharacter(bytes) ? BlankNulCharacters(bytes) : bytes);
    } catch (const Exception&) {
      // Bytes that do not decode still show which names they hold, in
      // whichever encoding they were meant: only the renames of those
      // names need this file.
      fUndecodable[number] = std::move(bytes);
      return;
    }
  } else {
    // What it names is unknown, so it may name any file: left out, it
    // would keep naming an MP3 file after that file lost its old name.
    fUnread.insert(number);
    return;
  }
  ForEachQuotedText(text.Text, [&](StringView quoted) {
    if (nameLength[quoted.size()] && fNames.count(quoted) != 0) {
      std::vector<int>& numbers = fNamedBy[String(quoted)];
      if (numbers.empty()) AddSpelling(String(quoted));
      AddNumber(numbers, number);
    }
    else if (EndsWithMp3(quoted))
      fNamedWithoutFile.emplace(quoted);
  });
  if (fKeptSize + bytes.size() <= kMostKeptBytes && fKept.count(number) == 0) {
    fKeptSize += bytes.size();
    TKept& kept = fKept[number];
    kept.Status = status;
    kept.Shared = std::make_shared<const std::string>(std::move(bytes));
  }
}

bool TSmilIndex::KeptBytes(const TFileId& id, std::string& bytes) const {
  const auto number = fById.find(id);
  if (number == fById.end()) return false;
  const auto found = fKept.find(number->second);
  if (found == fKept.end()) return false;
  bytes = found->second.Bytes();
  return true;
}

const TSmilIndex::TKept* TSmilIndex::KeptFile(const String& path) const {
  const auto number = fByPath.find(path);
  if (number == fByPath.end()) return nullptr;
  const auto found = fKept.find(number->second);
  return found == fKept.end() ? nullptr : &found->second;
}

void TSmilIndex::Forget(const TFileId& id) {
  const auto number = fById.find(id);
  if (number == fById.end()) return;
  const auto found = fKept.find(number->second);
  if (found == fKept.end()) return;
  fKeptSize -= found->second.Bytes().size();
  fKept.erase(found);
}

std::vector<std::string> QuotedNameBytes(const String& name) {
  const String quoted = u"\"" + name + u"\"";
  std::vector<std::string> forms{ToUtf8(quoted)};
  try {
    // Without its line break: only the name itself is looked for.
    std::string ansi = SaveTextBytes(quoted, TTextEncoding::Windows1252, false);
    if (ansi.size() >= 2 && ansi.compare(ansi.size() - 2, 2, "\r\n") == 0) ansi.resize(ansi.size() - 2);
    forms.push_back(std::move(ansi));
  } catch (const Exception&) {
    // A name Windows-1252 cannot write is not in such a file.
  }
  std::string little, big;
  for (char16_t unit : quoted) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    little += low;
    little += high;
    big += high;
    big += low;
  }
  forms.push_back(std::move(little));
  forms.push_back(std::move(big));
  return forms;
}

std::vector<String> TSmilIndex::FilesNaming(const String& name) const {
  std::vector<String> paths;
  // Quoted texts never hold a quote character, so such a name cannot be
  // looked up; every file is a candidate then and the caller checks.
  if (name.find(u'"') != String::npos) return fPaths;
  std::vector<int> numbers;
  const auto found = fNamedBy.find(name);
  if (found != fNamedBy.end())
    std::set_union(fUnread.begin(), fUnread.end(), found->second.begin(), found->second.end(),
                   std::back_inserter(numbers));
  else
    numbers.assign(fUnread.begin(), fUnread.end());
  if (!fUndecodable.empty()) {
    const std::vector<std::string> forms = QuotedNameBytes(name);
    for (const auto& [number, bytes] : fUndecodable) {
      for (const std::string& form : forms) {
        if (bytes.find(form) == std::string::npos) continue;
        const auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
        if (at == numbers.end() || *at != number) numbers.insert(at, number);
        break;
      }
    }
  }
  for (int number : numbers) paths.push_back(fPaths[static_cast<size_t>(number)]);
  return paths;
}

void TSmilIndex::Renamed(const String& oldName, const String& newName, const std::vector<String>& files) {
  // A name without a double quote sits between the same two quote
  // characters after the replacement; every other quoted text stays.
  for (const String& path : files) {
    const int number = FileNumber(path);
    const auto old = fNamedBy.find(oldName);
    if (old != fNamedBy.end()) {
      std::vector<int>& numbers = old->second;
      const auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
      if (at != numbers.end() && *at == number) numbers.erase(at);
      if (numbers.empty()) {
        fNamedBy.erase(old);
        DropSpelling(oldName);
      }
    }
    std::vector<int>& numbers = fNamedBy[newName];
    if (numbers.empty()) AddSpelling(newName);
    AddNumber(numbers, number);
  }
}

void TSmilIndex::AddSpelling(const String& name) { fSpellings[name].push_back(name); }

void TSmilIndex::DropSpelling(const String& name) {
  const auto found = fSpellings.find(name);
  if (found == fSpellings.end()) return;
  std::erase(found->second, name);
  if (found->second.empty()) fSpellings.erase(found);
}

std::vector<String> TSmilIndex::SpellingsOf(StringView name) const {
  const auto found = fSpellings.find(name);
  return found == fSpellings.end() ? std::vector<String>() : found->second;
}

}  // namespace trelmo
