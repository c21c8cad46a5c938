// Which SMIL files of a book name a file between double quotes. Built once
// per run, so that renaming one MP3 file does not mean reading every SMIL
// file of the book again.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

// True when the text a SMIL or HTML file decodes to would hold a character
// of code 0 (looked for in the code units of the file's own encoding).
bool HoldsNulCharacter(std::string_view bytes);

// Names that are the same apart from letter case hash alike: the hash
// goes over the upper case of each code unit, the same comparison
// AnsiSameText makes. Both take any text view, so a lookup needs no string
// of its own.
struct TFoldedHash {
  using is_transparent = void;
  size_t operator()(StringView text) const;
};
struct TFoldedEqual {
  using is_transparent = void;
  bool operator()(StringView a, StringView b) const { return AnsiSameText(a, b); }
};

class TSmilIndex {
 public:
  // Every file is looked at and read through `fileSystem`.
  explicit TSmilIndex(TFileSystem& fileSystem) : fFiles(fileSystem) {}

  // Reads every file of `directory` whose name ends in ".smil" (any letter
  // case). A link that leads out of the book is left out. A file whose
  // bytes do not decode is a candidate for the names its bytes hold in
  // any encoding a SMIL file could be in (UTF-8, Windows-1252, UTF-16 LE
  // and BE). A file that cannot be read is a candidate for every name; the
  // renamer reads each candidate again and refuses the rename when that
  // fails too. Only quoted texts that are the name of a file of the
  // directory (letter case aside) are kept: the renamer only ever looks
  // up the name of an MP3 file it found there, and a book's SMIL files
  // quote many more texts (identifiers, times, links) than file names.
  void Build(const String& directory);

  // Paths of the indexed SMIL files that hold `"name"`, and of those that
  // could not be read (for a name with a double quote in it: every file).
  std::vector<String> FilesNaming(const String& name) const;

  // Every spelling of `name`, letter case aside, that an indexed SMIL file
  // holds between double quotes (each once, `name` itself when held).
  std::vector<String> SpellingsOf(StringView name) const;

  // After `files` had every `"oldName"` replaced by `"newName"`.
  void Renamed(const String& oldName, const String& newName, const std::vector<String>& files);

  int FileCount() const { return static_cast<int>(fPaths.size()); }
  // Entries of the listing Build took whose name ends in `extension` in
  // any letter case, as TFileSystem::CountFilesWithExtension counts them:
  // the run needs the count and the names at once, and a large folder
  // costs a listing of its own each time it is read.
  int ListedWithExtension(StringView extension) const;

  // False only when no entry of `directory` carries `name` in any letter
  // case, as far as the listing Build took there and the names added
  // since tell: a name may have gone meanwhile, but none has come unless
  // added here. True for any other directory (or before Build). Lets the
  // renamer take a title name as free without asking the system.
  bool MayNameExist(const String& directory, StringView name) const {
    return !fListed || directory != fDirectory || fNames.count(name) != 0;
  }
  // A name the program gave an entry of the listed directory after Build.
  void NameAdded(const String& name) { fNames.insert(name); }
  // A quoted name ending in ".mp3" (letter case aside) that an indexed
  // SMIL file holds while no entry of the listing had it when Build ran:
  // a reference to a recording that is missing. A file given that name
  // would answer it.
  bool NamedWithoutFile(StringView name) const { return fNamedWithoutFile.count(name) != 0; }

  // The bytes Build read of the file `id` names: the renamer needs each
  // SMIL file's bytes again soon after, and reading a file once is most of
  // what a run costs on a fast volume. False when they were not kept; the
  // caller reads the file then. The program replaces a file only under a
  // new identity, so bytes found by identity are the file's current
  // content.
  bool KeptBytes(const TFileId& id, std::string& bytes) const;
  // What Build took of the file it reached under this very spelling of
  // `path`: its status and its bytes, so that the caller need not look at
  // the file again. Their text is not kept: decoding again costs less
  // than the memory a book's worth of texts would take (on a fast volume
  // the first touch of each new page costs about as much as decoding it).
  struct TKept {
    TFileStatus Status;
    // Shared, never changed: a run copies the index before each part of
    // its plan (to start the part again after a failure), and the copy
    // need not copy a book's worth of bytes.
    std::shared_ptr<const std::string> Shared;
    const std::string& Bytes() const { return *Shared; }
  };
  // nullptr when nothing is kept.
  const TKept* KeptFile(const String& path) const;
  // Drops what is kept of the file `id` before the program replaces it:
  // its identity may be given to a new file afterwards.
  void Forget(const TFileId& id);

 private:
  // Reads one SMIL file of the listed directory into the index;
  // `nameLength` tells which lengths the directory's names have.
  void IndexFile(const String& path, const std::vector<bool>& nameLength);
  int FileNumber(const String& path);
  int FileNumber(const String& path, const TFileId& id);

  TFileSystem& fFiles;
  std::vector<String> fPaths;
  std::map<TFileId, int> fById;
  std::unordered_map<String, int> fByPath;
  // By file number.
  std::unordered_map<int, TKept> fKept;
  size_t fKeptSize = 0;
  // File numbers in ascending order, each once: the order the renamer
  // reads and saves the files in.
  std::unordered_map<String, std::vector<int>> fNamedBy;
  // The keys of fNamedBy by their letter-case-free form: a book made on
  // Windows may write one file's name in several cases.
  std::unordered_map<String, std::vector<String>, TFoldedHash, TFoldedEqual> fSpellings;
  void AddSpelling(const String& name);
  void DropSpelling(const String& name);
  std::set<int> fUnread;
  // The bytes of the files that were read but do not decode (rare).
  std::map<int, std::string> fUndecodable;
  bool fListed = false;
  // Shared: a run copies the index before each part of its plan.
  std::shared_ptr<const std::vector<String>> fListing;
  String fDirectory;
  std::unordered_set<String, TFoldedHash, TFoldedEqual> fNames;
  std::unordered_set<String, TFoldedHash, TFoldedEqual> fNamedWithoutFile;
};

// `"name"` as each encoding a SMIL file could be in writes it: UTF-8,
// Windows-1252 (when it can), UTF-16 LE and BE.
std::vector<std::string> QuotedNameBytes(const String& name);

// Every text that stands between two neighbouring double-quote characters
// of `text`: the texts a search for `"x"` can find.
std::vector<String> QuotedTexts(StringView text);

}  // namespace trelmo
