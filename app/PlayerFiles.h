// What a run writes for plain players after its renames: the playlist
// (/L), the ID3 tags (/T) and the cover picture (/B). They are planned on
// the book as the renames left it (in a preview: as they would leave it),
// journaled together and written in one batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/CommandLine.h"
#include "app/CoverArt.h"
#include "app/Id3Tags.h"
#include "app/Journal.h"
#include "app/ReplaceBatch.h"
#include "app/Report.h"
#include "app/Transliteration.h"
#include "html/HTMLParser.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

// The NCC file (named `NccName`), the SMIL files, the journal and the
// playlist are the book's text and the program's own files, not
// recordings, whatever an audio element names: renamed after a title they
// would be lost, tagged they would be broken.
bool NamesBookText(StringView Source, StringView NccName);

// A recording of the book under the name the run gives it, with its
// section's heading and the SMIL file that led to it.
struct TBookTrack {
  String Mp3Path;
  String Title;
  String SmilPath;
};

class TPlayerFiles {
 public:
  // `Files` is the book as the renames leave it, where everything is
  // planned; `Real` is where it is written. `Folder` is the book's folder
  // ("" or ending in a delimiter), `NccName` its NCC file's name.
  TPlayerFiles(TFileSystem& Real, TFileSystem& Files, TConsole& Console, const TRunOptions& Options,
               TJournalWriter& Journal, String Folder, String NccName)
      : fReal(Real),
        fFiles(Files),
        fConsole(Console),
        fOptions(Options),
        fJournal(Journal),
        fFolder(std::move(Folder)),
        fNccName(std::move(NccName)) {}

  // The playlists' and the tags' problems, and the recordings tagged (in
  // a preview: that would be).
  int32_t Failed = 0;
  int32_t TagsWritten = 0;

  // What earlier runs left, from the book's journal as the run found it.
  void LoadJournal(const std::string& JournalBytes);
  // With /B, before anything changes: takes `Named` (read before the book
  // was opened; no path when none was named) or the cover of the book's
  // folder, and tells which, or why none.
  void FindCover(TCoverImage Named);
  // Plans, journals and writes everything the options ask for. `Tracks`
  // are the sections' own recordings in reading order; the others their
  // SMIL files play are found here.
  void Write(const THTMLObject& Ncc, TNameScript Script, const std::vector<TBookTrack>& Tracks);
  // The options ask for a playlist, tags or a usable cover picture.
  bool Wanted() const { return fOptions.Playlist || fOptions.Tags || fCover.Usable(); }

 private:
  // One file to write: each change is added to the journal's list, its
  // new bytes here.
  struct TFileWrite {
    String Path{};
    // The whole new bytes (a playlist, the cover picture); empty for a
    // recording (see `Tags`).
    std::string Bytes{};
    uint64_t OldLength = 0;
    uint64_t OldHash = 0;
    // The file is removed (an earlier run's playlist), when it still holds
    // the old bytes.
    bool Remove = false;
    // The cover picture beside the recordings (folder.jpg), not a playlist.
    bool Cover = false;
    // For a recording: the tags it gets, without the picture (see
    // TagWithCover). Every planned tag holding the picture would keep as
    // many copies of it in memory; the file is tagged anew when it is
    // written instead, and must come out as planned: `NewLength` and
    // `NewHash` are the journal's.
    std::optional<TTrackTags> Tags{};
    uint64_t NewLength = 0;
    uint64_t NewHash = 0;
  };
  using TChanges = std::vector<TJournalChange>;
  using TWrites = std::vector<TFileWrite>;

  // Every recording the book plays, each once, in reading order.
  std::vector<TBookTrack> BookTracks(const std::vector<TBookTrack>& Own);
  std::optional<double> AudioLength(const String& Path);
  String RelativeToBook(const String& Path) const;
  void PlanPlaylist(const String& BookTitleText, const std::vector<TBookTrack>& Tracks, TChanges& Changes,
                    TWrites& Writes);
  // One playlist file with its new bytes, unless it holds them already.
  void PlanPlaylistFile(const String& Path, const std::string& Bytes, TChanges& Changes, TWrites& Writes);
  // The playlists earlier runs wrote under other names than `Current`
  // (TPlanningFileSystem::PathKey), where they still hold what those runs
  // left, are removed.
  void PlanStalePlaylists(const std::set<String>& Current, TChanges& Changes, TWrites& Writes);
  void PlanTags(const THTMLObject& Ncc, const std::vector<TBookTrack>& Tracks, TChanges& Changes, TWrites& Writes);
  void ShowTagsPreview(const String& Path, const TTrackTags& Tags);
  void PlanCoverFile(TChanges& Changes, TWrites& Writes);
  // A file the batch replaces whole (`Old` what it holds, `Bytes` what it
  // gets): its journal change and its write.
  void PlanWholeFile(TJournalKind Kind, const String& Path, bool OldExisted, const std::string& Old,
                     const std::string& Bytes, TChanges& Changes, TWrites& Writes);
  // `Bytes` tagged with `Tags` and, where the run has one, the picture.
  std::string TagWithCover(std::string_view Bytes, TTrackTags Tags) const;
  bool RemoveFile(const TFileWrite& Write);
  // Prepares the new bytes of `Write` in `Batch` (tagged with `Index`);
  // a problem found on the way is told, and the file left alone.
  void PrepareFile(TReplaceBatch& Batch, const TFileWrite& Write, size_t Index);
  // The outcome of a file's replace: told when it failed; true when the
  // new bytes are in place.
  bool FileWritten(const TFileWrite& Write, const TFileError& Error);
  void ReportProblem(const String& Message, const String& File, const String& Cause);
  // A write of the batch failed: the message says which kind of file.
  void ReportWriteProblem(const TFileWrite& Write, const String& Cause);

  TFileSystem& fReal;
  TFileSystem& fFiles;
  TConsole& fConsole;
  const TRunOptions& fOptions;
  TJournalWriter& fJournal;
  String fFolder;
  String fNccName;
  TNameScript fScript = TNameScript::General;
  TCoverImage fCover;
  // The covers earlier runs wrote, by name, length and hash of the bytes
  // they wrote: only such a file is replaced; any other is the user's.
  std::set<std::tuple<String, uint64_t, uint64_t>> fEarlierCovers;
  // With /L: each playlist the journal says an earlier run left, by name,
  // as the last of those runs left it.
  std::map<String, TJournalFile> fEarlierPlaylists;
};

}  // namespace trelmo
