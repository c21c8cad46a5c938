/*
 * Gets a book ready in a fixed order: lock, journal, leftover temporary files. A book held
 * elsewhere or a journal with a problem ends the sequence early, and the reason is already printed
 * by then, so a caller only has to stop on false. Temporary files that cannot be removed are
 * reported but do not stop the work.
 */
#include "app/BookStart.h"

#include "app/SmilText.h"
#include "platform/FileNames.h"

namespace trelmo {

bool LockBook(TFileSystem& FileSystem, TConsole& Console, const TBookPaths& Book) {
  const TFileError error = FileSystem.LockBook();
  // A volume that cannot lock at all (some network shares) is worked on
  // as before there were locks.
  if (!error.Failed() || error.Code != SystemErrorCode(TErrorKind::Locked)) return true;
  Console.Beep();
  Console.WriteLine(
      Format(u"Ein anderes Trelmo bearbeitet gerade das Buch \"%s\", bitte warten Sie, bis es fertig ist!",
             {Book.NccFile}));
  return false;
}

void ReportTemporaryFiles(TConsole& Console, const TTemporaryFiles& Files, bool Preview) {
  if (Files.Removed > 0)
    Console.WriteLine(Format(Preview ? u"Vorschau: temporäre Dateien eines abgebrochenen Laufs würden entfernt: %s"
                                     : u"Temporäre Dateien eines abgebrochenen Laufs entfernt: %s",
                             {GroupThousands(Files.Removed)}));
  // Left behind, such a file changes nothing in the book; the next start
  // tries again.
  for (const TFileError& error : Files.Left)
    TellAtOnce(Console, false,
               Format(u"Die temporäre Datei \"%s\" eines abgebrochenen Laufs konnte nicht entfernt werden, (Taste)...",
                      {error.Path}),
               error.Path, FileErrorCause(error));
}

void RefuseJournal(TConsole& Console, const String& Path, const String& Problem) {
  Console.Beep();
  Console.WriteLine(Format(u"Die Datei \"%s\" kann nicht als Journal dienen, das Buch wird nicht bearbeitet!", {Path}));
  Console.WriteErrorLine(CauseLine(Path, Problem));
}

bool OpenBookJournal(TFileSystem& FileSystem, TConsole& Console, const TBookPaths& Book, bool Preview,
                     TBookJournal& Journal) {
  if (!LockBook(FileSystem, Console, Book)) return false;
  // Folder ends in "/" or is empty, so plain joining is enough: "cd/ncc.html" gives "cd/" plus the
  // journal's name.
  const String journalPath = Book.Folder + String(kJournalName);
  // This overwrites the caller's journal even when the call then returns false, so its content
  // counts only after true.
  Journal = ReadBookJournal(FileSystem, journalPath);
  if (!Journal.Problem.empty()) {
    RefuseJournal(Console, journalPath, Journal.Problem);
    return false;
  }
  // Comes after the lock check, because temporary files found earlier could belong to a run still
  // at work.
  ReportTemporaryFiles(Console, RemoveTemporaryFiles(FileSystem, Book.Folder, Preview), Preview);
  return true;
}

}  // namespace trelmo
