// The playlist, the tags and the cover picture after the renames.
#include "app/PlayerFiles.h"

#include <algorithm>
#include <utility>

#include "app/BookText.h"
#include "app/Id3Layout.h"
#include "app/PlayerNames.h"
#include "app/Playlist.h"
#include "app/RenamePlan.h"
#include "app/SmilText.h"
#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "support/LumUtils.h"

namespace trelmo {

namespace {

bool EndsWithText(StringView Name, StringView Ending) {
  return Name.size() > Ending.size() && SameText(Name.substr(Name.size() - Ending.size()), Ending);
}

bool IsPlaylistName(StringView Name) { return EndsWithText(Name, u".m3u8") || EndsWithText(Name, u".m3u"); }

bool IsSmilName(StringView Name) { return EndsWithText(Name, u".smil"); }

}  // namespace

bool NamesBookText(StringView Source, StringView NccName) {
  const String name = ExtractFileName(String(Source));
  // The journal renamed would leave the runs before it without their undo;
  // the playlist would name the recordings no more.
  if (SameFileName(name, kJournalName) || SameFileName(name, NccName)) return true;
  for (const StringView extension : {StringView(u".smil"), StringView(u".html"), StringView(u".htm"),
                                     StringView(u".m3u8"), StringView(u".m3u")})
    if (EndsWithText(Source, extension) || SameText(Source, extension)) return true;
  return false;
}

void TPlayerFiles::LoadJournal(const std::string& JournalBytes) {
  if (!fOptions.Playlist && !fOptions.Cover) return;
  for (TJournalChange& change : ParseJournal(JournalBytes).Changes) {
    // A damaged change may name anything; only a bare name of an intact
    // one is taken. A removal says nothing of the bytes: one a stopped
    // run did not make leaves the file as the write before it left it.
    const String& name = change.File.Name;
    if (!change.Damage.empty() || !change.File.NewExists || ExtractFileName(name) != name) continue;
    if (change.Kind == TJournalKind::Cover && fOptions.Cover) {
      fEarlierCovers.insert({name, change.File.NewLength, change.File.NewHash});
    } else if (change.Kind == TJournalKind::Playlist && fOptions.Playlist && IsPlaylistName(name)) {
      change.File.OldBytes.clear();
      fEarlierPlaylists[name] = std::move(change.File);
    }
  }
}

// Everything is planned first, on the book as the renames left it (in a
// preview: as they would leave it), then journaled together and written
// in one batch, flushed together whatever their number: a stop leaves
// every file old or new and the journal naming it, so that /R gives back
// the old bytes.
void TPlayerFiles::Write(const THTMLObject& Ncc, TNameScript Script, const std::vector<TBookTrack>& Tracks) {
  if (!Wanted()) return;
  fScript = Script;
  TChanges changes;
  TWrites writes;
  // Both take the same list: each SMIL file is read for it once.
  const std::vector<TBookTrack> tracks = BookTracks(Tracks);
  if (fOptions.Playlist) PlanPlaylist(BookTitle(Ncc), tracks, changes, writes);
  if (fOptions.Tags) PlanTags(Ncc, tracks, changes, writes);
  if (fCover.Usable()) PlanCoverFile(changes, writes);
  if (fOptions.Preview || writes.empty()) return;
  try {
    fJournal.Begin(std::move(changes));
  } catch (const Exception& e) {
    // Nothing is written that the journal could not name.
    ++Failed;
    TellJournalProblem(fConsole, fFolder + String(kJournalName), e);
    return;
  }
  std::vector<bool> made(writes.size(), false);
  TReplaceBatch batch(fReal, [&](size_t index, const TFileError& error) {
    made[index] = FileWritten(writes[index], error);
  });
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].Remove)
      made[i] = RemoveFile(writes[i]);
    else
      PrepareFile(batch, writes[i], i);
  }
  batch.Commit();
  fJournal.MarkApplied(made);
  fJournal.Finish();
}

String TPlayerFiles::RelativeToBook(const String& Path) const {
  return Path.compare(0, fFolder.size(), fFolder) == 0 ? Path.substr(fFolder.size()) : Path;
}

void TPlayerFiles::ReportProblem(const String& Message, const String& File, const String& Cause) {
  ++Failed;
  TellAtOnce(fConsole, fOptions.Preview, Message, File, Cause);
}

// The clip times come from every SMIL file of the book's folder and every
// one a section led to: a recording a note plays from another file counts
// there too, and a stretch two files play counts once.
// Where the SMIL files give no clip times for a whole recording: the
// length of its MPEG frames.
std::optional<double> TPlayerFiles::AudioLength(const String& Path) {
  if (!Id3TagsAvailable() || !SameText(RecordingExtension(ExtractFileName(Path)), u".mp3")) return std::nullopt;
  try {
    return Mp3Seconds(fFiles.ReadFileBytes(Path));
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// Every recording the book plays, each once, in reading order: each
// section's own recording, then the others its SMIL file plays, in the
// order they play there. A file that is some section's own recording
// stands at that section. Each SMIL file is read once, however many
// sections it holds.
std::vector<TBookTrack> TPlayerFiles::BookTracks(const std::vector<TBookTrack>& Own) {
  std::set<String> own;
  for (const TBookTrack& track : Own) own.insert(TPlanningFileSystem::PathKey(track.Mp3Path));
  std::set<String> listed;
  std::map<String, std::vector<String>> sourcesOf;
  std::vector<TBookTrack> tracks;
  for (const TBookTrack& track : Own) {
    if (listed.insert(TPlanningFileSystem::PathKey(track.Mp3Path)).second) tracks.push_back(track);
    const auto [sources, fresh] = sourcesOf.try_emplace(TPlanningFileSystem::PathKey(track.SmilPath));
    if (fresh) {
      try {
        sources->second = AudioSourcesInOrder(LoadTextBytes(fFiles.ReadFileBytes(track.SmilPath)).Text);
      } catch (const Exception&) {
        // A SMIL file that cannot be read adds nothing; its section's own
        // recording is listed all the same.
      }
    }
    for (const String& source : sources->second) {
      if (ReachesOutsideBook(source) || NamesBookText(source, fNccName)) continue;
      const String path = fFolder + source;
      const String key = TPlanningFileSystem::PathKey(path);
      TFileStatus status;
      if (own.count(key) != 0 || listed.count(key) != 0 || !fFiles.GetFileStatus(path, status) || !status.Regular)
        continue;
      listed.insert(key);
      tracks.push_back({path, track.Title, track.SmilPath});
    }
  }
  return tracks;
}

void TPlayerFiles::PlanPlaylist(const String& BookTitleText, const std::vector<TBookTrack>& Tracks, TChanges& Changes,
                                TWrites& Writes) {
  const String path = fFolder + PlaylistFileName(BookTitleText, fOptions.PlayerNames, fScript);
  std::set<String> smilPaths;
  for (const String& name : fFiles.ListFiles(fFolder))
    if (IsSmilName(name)) smilPaths.insert(fFolder + name);
  for (const TBookTrack& track : Tracks) smilPaths.insert(track.SmilPath);
  std::map<String, TAudioLength> lengths;
  for (const String& smil : smilPaths) {
    try {
      AddClipLengths(LoadTextBytes(fFiles.ReadFileBytes(smil)).Text, lengths);
    } catch (const Exception&) {
      // A file that cannot be read gives no times; its recordings are
      // listed with an unknown length.
    }
  }
  std::vector<TPlaylistEntry> entries;
  for (const TBookTrack& track : Tracks) {
    TPlaylistEntry entry{RelativeToBook(track.Mp3Path), track.Title, std::nullopt};
    const auto length = lengths.find(entry.FileName);
    if (length != lengths.end() && length->second.Known && !length->second.Clips.empty())
      entry.Seconds = length->second.Seconds();
    else
      entry.Seconds = AudioLength(track.Mp3Path);
    entries.push_back(std::move(entry));
  }
  PlanPlaylistFile(path, PlaylistBytes(entries), Changes, Writes);
  std::set<String> current{TPlanningFileSystem::PathKey(path)};
  // Players that do not read ".m3u8" take an ASCII ".m3u" of the same
  // entries; with /A its names are ASCII already.
  if (fOptions.PlayerNames) {
    const String ascii = fFolder + AsciiPlaylistFileName(ExtractFileName(path));
    PlanPlaylistFile(ascii, PlaylistBytes(entries, true, fScript), Changes, Writes);
    current.insert(TPlanningFileSystem::PathKey(ascii));
  }
  PlanStalePlaylists(current, Changes, Writes);
}

// A playlist left behind under the book's old title names recordings that
// have other names now. A file of that name that holds anything else than
// what the run left is someone's own and stays.
void TPlayerFiles::PlanStalePlaylists(const std::set<String>& Current, TChanges& Changes, TWrites& Writes) {
  for (const auto& [name, earlier] : fEarlierPlaylists) {
    const String path = fFolder + name;
    if (Current.count(TPlanningFileSystem::PathKey(path)) != 0) continue;
    TFileStatus status;
    std::string bytes;
    if (fFiles.ReadFileWithStatus(path, status, bytes) != TFileRead::Read || bytes.size() != earlier.NewLength ||
        JournalHash(bytes) != earlier.NewHash)
      continue;
    if (fOptions.Preview) fConsole.WriteLine(Format(u"Vorschau: alte Wiedergabeliste \"%s\" wird gelöscht", {path}));
    TJournalChange change;
    change.Kind = TJournalKind::Playlist;
    change.File.Name = name;
    change.File.OldLength = bytes.size();
    change.File.OldHash = JournalHash(bytes);
    change.File.OldBytes = std::move(bytes);
    change.File.NewExists = false;
    Writes.push_back({.Path = path, .OldLength = change.File.OldLength, .OldHash = change.File.OldHash, .Remove = true});
    Changes.push_back(std::move(change));
  }
}

void TPlayerFiles::PlanPlaylistFile(const String& Path, const std::string& Bytes, TChanges& Changes,
                                    TWrites& Writes) {
  TFileStatus status;
  std::string old;
  const TFileRead read = fFiles.ReadFileWithStatus(Path, status, old);
  if (read == TFileRead::Read && old == Bytes) {
    fConsole.WriteLine(Format(u"Die Wiedergabeliste \"%s\" ist schon aktuell.", {Path}));
    return;
  }
  // Only a write the run will make is announced.
  if (fOptions.Preview) fConsole.WriteLine(Format(u"Vorschau: Wiedergabeliste \"%s\"", {Path}));
  if (read != TFileRead::Read && read != TFileRead::Missing) {
    const TFileError error = fFiles.LastError();
    ReportProblem(Format(u"Die Wiedergabeliste \"%s\" konnte nicht geschrieben werden, (Taste)...", {Path}),
                  Path, error.Failed() ? FileErrorCause(error) : String(u"ist keine reguläre Datei"));
    return;
  }
  PlanWholeFile(TJournalKind::Playlist, Path, read == TFileRead::Read, old, Bytes, Changes, Writes);
}

void TPlayerFiles::PlanWholeFile(TJournalKind Kind, const String& Path, bool OldExisted, const std::string& Old,
                                 const std::string& Bytes, TChanges& Changes, TWrites& Writes) {
  TJournalChange change;
  change.Kind = Kind;
  change.File.Name = RelativeToBook(Path);
  change.File.OldExisted = OldExisted;
  change.File.OldLength = Old.size();
  change.File.OldHash = JournalHash(Old);
  change.File.OldBytes = Old;
  change.File.NewLength = Bytes.size();
  change.File.NewHash = JournalHash(Bytes);
  Changes.push_back(std::move(change));
  Writes.push_back({.Path = Path,
                    .Bytes = Bytes,
                    .OldLength = Old.size(),
                    .OldHash = JournalHash(Old),
                    .Cover = Kind == TJournalKind::Cover});
}

// Each file is read and tagged in memory here, but only its new tag is
// kept: the audio is read again when the file is written, so that a book
// of long recordings is never held in memory whole.
void TPlayerFiles::PlanTags(const THTMLObject& Ncc, const std::vector<TBookTrack>& Tracks, TChanges& Changes,
                            TWrites& Writes) {
  TTrackTags tags;
  tags.Album = BookTitle(Ncc);
  tags.Artist = BookCreator(Ncc);
  tags.AlbumArtist = tags.Artist;
  tags.Volume = BookVolume(Ncc);
  tags.Year = BookYear(Ncc);
  tags.TrackCount = static_cast<int>(Tracks.size());
  tags.Script = fScript;
  for (size_t i = 0; i < Tracks.size(); ++i) {
    const String& path = Tracks[i].Mp3Path;
    // An ID3 tag in front of a WAV or other recording would break it.
    if (!SameText(RecordingExtension(ExtractFileName(path)), u".mp3")) continue;
    tags.Title = Tracks[i].Title;
    tags.Track = static_cast<int>(i) + 1;
    std::string bytes;
    std::string tagged;
    try {
      bytes = fFiles.ReadFileBytes(path);
      tagged = TagWithCover(bytes, tags);
    } catch (const Exception& e) {
      ReportProblem(
          Format(u"Die MP3-Datei \"%s\" konnte nicht mit ID3-Tags versehen werden, (Taste)...", {path}), path,
          CauseOf(e));
      continue;
    }
    // A file that carries these tags already is not written again, and the
    // preview does not announce it.
    if (tagged == bytes) continue;
    if (fOptions.Preview) {
      ShowTagsPreview(path, tags);
      ++TagsWritten;
    }
    TJournalChange change;
    change.Kind = TJournalKind::Tags;
    change.File.Name = RelativeToBook(path);
    change.File.OldLength = bytes.size();
    change.File.OldHash = JournalHash(bytes);
    change.File.OldBytes = bytes.substr(0, Id3v2TagEnd(bytes));
    // Tagging keeps an ID3v1 tag an ID3v1 tag, and makes none.
    change.File.OldId3v1 = bytes.substr(Id3v1TagStart(bytes));
    change.File.NewLength = tagged.size();
    change.File.NewHash = JournalHash(tagged);
    Changes.push_back(std::move(change));
    Writes.push_back({.Path = path,
                      .OldLength = bytes.size(),
                      .OldHash = JournalHash(bytes),
                      .Tags = tags,
                      .NewLength = tagged.size(),
                      .NewHash = JournalHash(tagged)});
  }
}

std::string TPlayerFiles::TagWithCover(std::string_view Bytes, TTrackTags Tags) const {
  if (fCover.Usable()) {
    Tags.Cover = fCover.Bytes;
    Tags.CoverMime = ImageMimeType(fCover.Kind);
  }
  return TagMp3Bytes(Bytes, Tags);
}

void TPlayerFiles::ShowTagsPreview(const String& Path, const TTrackTags& Tags) {
  String line = Format(u"Vorschau: ID3-Tags für \"%s\": Titel \"%s\", Nummer \"%s\"",
                       {Path, Tags.Title, TrackText(Tags.Track, Tags.TrackCount)});
  if (!Tags.Album.empty()) line += Format(u", Album \"%s\"", {Tags.Album});
  if (!Tags.Artist.empty()) line += Format(u", Interpret \"%s\"", {Tags.Artist});
  if (!Tags.Volume.empty()) line += Format(u", Teil \"%s\"", {Tags.Volume});
  if (!Tags.Year.empty()) line += Format(u", Jahr \"%s\"", {Tags.Year});
  line += Format(u", Genre \"%s\"", {String(kAudiobookGenre)});
  if (fCover.Usable()) line += Format(u", Titelbild \"%s\"", {fCover.Path});
  fConsole.WriteLine(line);
}

bool TPlayerFiles::RemoveFile(const TFileWrite& Write) {
  const String message = u"Die alte Wiedergabeliste \"%s\" konnte nicht gelöscht werden, (Taste)...";
  try {
    const std::string bytes = fReal.ReadFileBytes(Write.Path);
    if (bytes.size() != Write.OldLength || JournalHash(bytes) != Write.OldHash) {
      ReportProblem(Format(message, {Write.Path}), Write.Path, u"wurde während des Laufs geändert");
      return false;
    }
  } catch (const Exception& e) {
    ReportProblem(Format(message, {Write.Path}), Write.Path, CauseOf(e));
    return false;
  }
  const TFileError error = fReal.DeleteFile(Write.Path);
  if (error.Failed()) {
    ReportProblem(Format(message, {Write.Path}), Write.Path, FileErrorCause(error));
    return false;
  }
  // The removal stands; a flush that fails only leaves it to the system.
  (void)fReal.FlushDirectory(ExtractFilePath(Write.Path));
  fConsole.WriteLine(Format(u"Die alte Wiedergabeliste \"%s\" wurde gelöscht.", {Write.Path}));
  return true;
}

void TPlayerFiles::ReportWriteProblem(const TFileWrite& Write, const String& Cause) {
  ReportProblem(Format(Write.Tags    ? u"Die MP3-Datei \"%s\" konnte nicht mit ID3-Tags versehen werden, (Taste)..."
                       : Write.Cover ? u"Das Titelbild \"%s\" konnte nicht geschrieben werden, (Taste)..."
                                     : u"Die Wiedergabeliste \"%s\" konnte nicht geschrieben werden, (Taste)...",
                       {Write.Path}),
                Write.Path, Cause);
}

void TPlayerFiles::PrepareFile(TReplaceBatch& Batch, const TFileWrite& Write, size_t Index) {
  try {
    if (!Write.Tags) {
      Batch.Add(Write.Path, Write.Bytes, Index);
      return;
    }
    std::string tagged;
    {
      const std::string bytes = fReal.ReadFileBytes(Write.Path);
      if (bytes.size() != Write.OldLength || JournalHash(bytes) != Write.OldHash) {
        ReportWriteProblem(Write, u"wurde während des Laufs geändert");
        return;
      }
      tagged = TagWithCover(bytes, *Write.Tags);
    }
    if (tagged.size() != Write.NewLength || JournalHash(tagged) != Write.NewHash) {
      ReportWriteProblem(Write, u"die Tags ergäben andere Bytes als geplant");
      return;
    }
    // Written out at once: only one recording is held in memory at a time.
    Batch.Add(Write.Path, tagged, Index);
  } catch (const Exception& e) {
    ReportWriteProblem(Write, CauseOf(e));
  }
}

bool TPlayerFiles::FileWritten(const TFileWrite& Write, const TFileError& Error) {
  if (Error.Failed()) {
    ReportWriteProblem(Write, FileErrorCause(Error));
    return false;
  }
  if (Write.Tags)
    ++TagsWritten;
  else if (Write.Cover)
    fConsole.WriteLine(Format(u"Das Titelbild \"%s\" wurde geschrieben.", {Write.Path}));
  else
    fConsole.WriteLine(Format(u"Die Wiedergabeliste \"%s\" wurde geschrieben.", {Write.Path}));
  return true;
}

// ---------------------------------------------------------------------------
// The cover

void TPlayerFiles::FindCover(TCoverImage Named) {
  if (!fOptions.Cover) return;
  if (Named.Path.empty()) {
    const String name = FindCoverName(fFiles.ListFiles(fFolder));
    if (name.empty()) {
      // Nothing is made up: no picture, no cover anywhere.
      fConsole.WriteLine(u"Kein Titelbild: im Ordner des Buches liegt kein Bild namens cover, front, titelbild oder "
                         u"folder (.jpg, .jpeg, .png).");
      return;
    }
    Named = ReadCoverImage(fFiles, fFolder + name);
  }
  if (!Named.Problem.empty()) {
    ReportProblem(Format(u"Das Titelbild \"%s\" kann nicht verwendet werden, (Taste)...", {Named.Path}),
                  Named.Path, Named.Problem);
    return;
  }
  fConsole.WriteLine(Format(u"Titelbild: \"%s\"", {Named.Path}));
  fCover = std::move(Named);
}

// A folder.jpg the book brings along, or one the user put there, is never
// replaced; only what an earlier run wrote, as it wrote it.
void TPlayerFiles::PlanCoverFile(TChanges& Changes, TWrites& Writes) {
  const String name(FolderImageName(fCover.Kind));
  const String path = fFolder + name;
  TFileStatus status;
  std::string old;
  const TFileRead read = fFiles.ReadFileWithStatus(path, status, old);
  if (read == TFileRead::Read && old == fCover.Bytes) {
    fConsole.WriteLine(Format(u"Das Titelbild \"%s\" ist schon aktuell.", {path}));
    return;
  }
  const String problem = Format(u"Das Titelbild \"%s\" konnte nicht geschrieben werden, (Taste)...", {path});
  if (read != TFileRead::Read && read != TFileRead::Missing) {
    const TFileError error = fFiles.LastError();
    ReportProblem(problem, path, error.Failed() ? FileErrorCause(error) : String(u"ist keine reguläre Datei"));
    return;
  }
  if (read == TFileRead::Read && fEarlierCovers.count({name, old.size(), JournalHash(old)}) == 0) {
    ReportProblem(problem, path, u"dort liegt schon ein anderes Bild, das Trelmo nicht geschrieben hat");
    return;
  }
  if (fOptions.Preview) fConsole.WriteLine(Format(u"Vorschau: Titelbild \"%s\"", {path}));
  PlanWholeFile(TJournalKind::Cover, path, read == TFileRead::Read, old, fCover.Bytes, Changes, Writes);
}

}  // namespace trelmo
