// What a run, a preview and an undo do first on a book, before anything of
// it is read or changed: take the book for themselves, make sure that what
// has the journal's name is a journal, and clear away what a stopped run
// left besides its journal.
#pragma once

#include "app/BookPaths.h"
#include "app/Journal.h"
#include "app/Report.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

// Locks the book FileSystem has open (TFileSystem::LockBook); false when
// another Trelmo holds it, after a beep and one line that says so (naming
// the book by its NCC file). On a volume that cannot lock at all the book
// is worked on unlocked.
bool LockBook(TFileSystem& FileSystem, TConsole& Console, const TBookPaths& Book);
// The refusal of a run, a preview or an undo whose journal `Path` is no
// journal (TBookJournal::Problem): a beep, one line naming the file, and
// the cause line.
void RefuseJournal(TConsole& Console, const String& Path, const String& Problem);
// One line when a stopped run or undo left temporary files in the book
// (RemoveTemporaryFiles): how many were removed, or in a preview would be;
// then each that could not be removed, as a problem of its own.
void ReportTemporaryFiles(TConsole& Console, const TTemporaryFiles& Files, bool Preview);

// Locks the book in Book.Folder (open in FileSystem), reads its
// journal into `Journal` and removes the temporary files a stopped run
// left (a preview only counts them). False, after saying why, when the
// book must not be worked on: another Trelmo holds it, or the journal's
// name holds no journal.
bool OpenBookJournal(TFileSystem& FileSystem, TConsole& Console, const TBookPaths& Book, bool Preview,
                     TBookJournal& Journal);

}  // namespace trelmo
