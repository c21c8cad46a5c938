// The journal a run leaves in the book's folder ("trelmo-journal.txt"):
// per change the MP3 file's old and new name and the old bytes of every
// SMIL file the change rewrote, so that the undo (/R) can put the book
// back as it was. Plain UTF-8 text a person can read:
//
//   Trelmo-Journal 2
//   Lauf
//   schreibgeschützt "a.smil"
//   umbenannt "a.mp3" -> "1_Kapitel.mp3"
//   smil "a.smil" neu 1234 0123456789abcdef
//     <the old bytes in base64, 76 characters a line>
//   smil "notes.smil" später
//   ende 0123456789abcdef
//   angewendet
//   umbenannt "b.mp3" -> "2_Kapitel.mp3"
//   smil "notes.smil" neu 5678 0123456789abcdef
//     <the old bytes in base64>
//   ende 0123456789abcdef
//   angewendet
//   Lauf-Ende 2
//
// A SMIL file that several changes of one part of a run rewrite (a notes
// file naming every recording) keeps its old bytes once, with the last of
// those changes: they are the bytes from before the first, and its "neu"
// the bytes the part left. The earlier changes say "später": their undo
// needs that file back at the old bytes the later change holds. Kept per
// change, the journal would grow with the square of the book. Version 1
// journals (no "später") are read and undone as before.
//
// "smil" gives the length and hash of the bytes the run left, so that the
// undo recognises them; "ende" gives the hash of the change's lines, so
// that a change cut short or edited by hand is refused, not guessed at;
// "Lauf-Ende" counts the run's changes, so that a run cut short between
// two changes is noticed. A change whose SMIL files were only rewritten
// (the new name is another spelling of the same file) says "umgeschrieben".
//
// A file the run replaced whole (an MP3 file given new ID3 tags, the
// playlist) is one change of its own, with the old and new length and
// hash of the whole file:
//
//   getaggt "001_Kapitel.mp3" alt 40321 0123456789abcdef neu 40417 fedcba9876543210
//     <the old ID3v2 tag in base64; nothing when there was none>
//   id3v1 <the old ID3v1 tag in base64; the line only when there was one>
//   ende 0123456789abcdef
//   wiedergabeliste "Buch.m3u8" alt fehlt neu 812 0123456789abcdef
//   ende 0123456789abcdef
//
// Tagging leaves the audio between the ID3v2 and the ID3v1 tag as it was,
// so the old tags and the audio the file has now give back the old file
// exactly, and the journal stays small however long the recordings are.
// A journal without "id3v1" lines (written before they were kept) is read
// as before: whatever stands behind the ID3v2 tag is the old file's. A
// playlist keeps its old bytes whole; "alt fehlt" says there was none. A
// playlist an earlier run wrote under a name the book no longer gives (its
// title changed, /A switched) is removed, with its bytes as the old ones
// and "neu fehlt":
//
//   wiedergabeliste "Altes_Buch.m3u8" alt 812 0123456789abcdef neu fehlt
//     <the old bytes in base64>
//   ende 0123456789abcdef
//
// The cover picture a run puts beside the recordings (/B) is such a
// change too, and it is never removed:
//
//   titelbild "folder.jpg" alt fehlt neu 48213 0123456789abcdef
//   ende 0123456789abcdef
//
// Journals from before covers hold no such change and read as before.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/RenamePlan.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

constexpr StringView kJournalName = u"trelmo-journal.txt";

// The largest journal a run or an undo reads. A run journals the old bytes
// of the SMIL files it rewrites (in base64, a third more), the old ID3v2
// tag of each MP3 file it tags and the old playlist; the largest DAISY
// books have a few thousand SMIL files of some tens of MB together, so
// even many runs with tags stay far below this. A larger file is no
// journal a run wrote, and reading it would cost memory the undo does not
// have to spare (it holds the text, its lines and the decoded bytes at
// once): it is refused by its size before anything of it is read.
constexpr uint64_t kJournalSizeLimit = uint64_t(1) << 30;

// The book's journal as a run or an undo finds it before it reads or
// changes anything else.
struct TBookJournal {
  // The file is there (and usable when Problem is empty).
  bool Found = false;
  std::string Bytes;
  // Why the file at the journal's name cannot serve as the journal, in
  // the words of the cause line; empty when it can.
  String Problem;
};
// Reads the journal `path`: the name itself (a symbolic link is not
// followed), a regular file of at most kJournalSizeLimit bytes whose
// first line is the journal's first line.
TBookJournal ReadBookJournal(TFileSystem& files, const String& path);

// A name the safe replace gives a new text before it is named over its
// file (".<name>.trelmo-tmp.<up to six letters or digits>").
bool IsTemporaryFileName(StringView name);
// What RemoveTemporaryFiles did: how many files it removed (in a preview:
// found), and why each one it could not remove stayed.
struct TTemporaryFiles {
  int Removed = 0;
  std::vector<TFileError> Left{};
};
// Removes what a stopped run or undo left of its temporary files in the
// book folder `directory` (a preview only counts them). Only one Trelmo
// works on a book at a time, so none of them is still being written.
TTemporaryFiles RemoveTemporaryFiles(TFileSystem& files, const String& directory, bool preview);
// True when `bytes` begin with the journal's first line.
bool StartsAsJournal(std::string_view bytes);

struct TJournalSmil {
  // Relative to the book's folder.
  String Name;
  std::string OldBytes;
  uint64_t NewLength = 0;
  uint64_t NewHash = 0;
  // "später": the old bytes stand with a later change of the same run.
  bool Later = false;
};

// A file a change replaced whole.
struct TJournalFile {
  // Relative to the book's folder.
  String Name;
  // False when the file was not there before (a new playlist).
  bool OldExisted = true;
  uint64_t OldLength = 0;
  uint64_t OldHash = 0;
  // The playlist's old bytes; of an MP3 file only its old ID3v2 tag (the
  // bytes up to Id3v2TagEnd).
  std::string OldBytes;
  uint64_t NewLength = 0;
  uint64_t NewHash = 0;
  // False when the change removed the file (an earlier run's playlist);
  // NewLength and NewHash say nothing then.
  bool NewExists = true;
  // Of an MP3 file its old ID3v1 tag (the bytes from Id3v1TagStart);
  // empty when it had none.
  std::string OldId3v1;
};

enum class TJournalKind {
  Rename,   // "umbenannt" or "umgeschrieben": OldMp3, NewMp3, Smil
  Tags,     // "getaggt": File
  Playlist,  // "wiedergabeliste": File
  Cover      // "titelbild": File (folder.jpg or folder.png)
};

struct TJournalChange {
  TJournalKind Kind = TJournalKind::Rename;
  TJournalFile File;
  // Relative to the book's folder.
  String OldMp3;
  String NewMp3;
  bool Renamed = false;
  std::vector<TJournalSmil> Smil;
  bool Applied = false;
  // Where the change starts in the journal, and where the run it belongs
  // to starts ("Lauf"), and why it cannot be used (empty when it can).
  int Line = 0;
  int RunLine = 0;
  String Damage;
};

// A part of the journal that cannot be read.
struct TJournalDamage {
  int Line = 0;
  String Cause;
};

struct TJournal {
  bool HeaderFound = false;
  // 1 or 2, from the header.
  int Version = 0;
  // Every change of every run, oldest first; damaged ones included.
  std::vector<TJournalChange> Changes;
  // Files the runs found write-protected and made writable, relative to
  // the book's folder; the undo protects them again.
  std::vector<String> ReadOnly;
  // What could not be read outside a change (a run cut short, a line the
  // format does not know).
  std::vector<TJournalDamage> Damages;
};

uint64_t JournalHash(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
// False when `text` holds anything but base64 (blanks aside).
bool Base64Decode(std::string_view text, std::string& bytes);

std::string JournalHeader();
// One change's lines through its "ende" line.
std::string FormatJournalChange(const TJournalChange& change);
// One run's part, "Lauf" to "Lauf-Ende".
std::string FormatJournalRun(const std::vector<TJournalChange>& changes, const std::vector<String>& readOnly = {});
TJournal ParseJournal(std::string_view bytes);

// The journal's entry for a planned section, with names relative to
// `folder`; false when the section changes nothing on disk.
bool JournalChangeOf(const TPlannedSection& section, const String& folder, TJournalChange& change);

// Writes `text` as the journal of the book in `folder`, replaced whole and
// flushed before it returns; raises when it cannot be written.
void WriteJournalText(TFileSystem& files, const String& folder, std::string_view text);

// A run stopped while it applied a part of its plan leaves that part's
// changes at the end of its "Lauf", journaled but not marked applied. The
// index of the first of them, or the number of changes when there are
// none (or the journal is damaged, which only the undo decides on).
size_t FirstPendingChange(const TJournal& journal);
// The journal `bytes` (parsed as `journal`) without the changes from
// `first` on: the run's part ends before them with its count, or goes
// when nothing of it is left.
std::string WithoutPendingChanges(std::string_view bytes, const TJournal& journal, size_t first);

// Keeps the journal of one run: what the journal held before it, and the
// run's changes, applied and still to be applied. Every write replaces the
// file safely and is flushed before it returns.
class TJournalWriter {
 public:
  // The journal lies in `folder` ("" or ending in a delimiter), the
  // book's folder, and names the book's files relative to it.
  TJournalWriter(TFileSystem& files, String folder) : fFiles(files), fFolder(std::move(folder)) {}
  // What the journal held when the run began (ReadBookJournal, without a
  // Problem): a later Begin appends to it instead of reading it again.
  void Load(TBookJournal journal);
  // Records `changes` as about to be applied and writes the journal.
  // Raises when it cannot be written; nothing in the book changed then.
  void Begin(std::vector<TJournalChange> changes);
  // The same one change at a time: Add each, then Begin(). A run's
  // changes hold the old bytes of every SMIL file they rewrite; formatted
  // as they come, those copies are not all kept at once. The changes of
  // a Begin are no longer among those Add collects once they are marked
  // applied or dropped.
  void Add(const TJournalChange& change);
  void Begin();
  // The changes of the last Begin are applied.
  void MarkApplied();
  // Of the changes of the last Begin, those whose `made` is true are
  // applied; the others were not made.
  void MarkApplied(const std::vector<bool>& made);
  // The run found `path` write-protected and made it writable.
  void MadeWritable(const String& path);
  // The changes of the last Begin were not applied (all undone).
  void Drop();
  // The journal as the run leaves it: the applied changes only, or none
  // when the run applied nothing and there was none before.
  void Finish();

 private:
  std::string Text() const;
  void Write();

  TFileSystem& fFiles;
  String fFolder;
  bool fLoaded = false;
  bool fExisted = false;
  bool fWritten = false;
  bool fPendingOnDisk = false;
  std::string fBefore;
  // A change as FormatJournalChange wrote it, and whether it is marked
  // applied.
  struct TChangeText {
    std::string Lines;
    bool Applied = false;
  };
  std::vector<TChangeText> fApplied;
  std::vector<TChangeText> fPending;
  std::vector<String> fReadOnly;
};

}  // namespace trelmo
