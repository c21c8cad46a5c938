// The undo (/R): the changes the book's journal names, taken back.
#pragma once

#include <memory>

#include "app/BookPaths.h"
#include "app/Journal.h"
#include "app/Report.h"
#include "platform/FileSystem.h"

namespace trelmo {

// Reverts every change the journal in Book.Folder names, newest first;
// a preview only shows it. False when something was refused.
bool RunUndo(TFileSystem& FileSystem, TConsole& Console, const TBookPaths& Book, bool Preview = false);

// Takes back the part of a run that was journaled but never marked
// applied (the run stopped while applying it), before a run, a preview or
// an undo does anything else, and leaves `Journal` as the journal is then
// (not Found when nothing is left of it). A preview only tells what it
// would take back, and hands out in `Recovered` the book as the taking
// back would leave it (a file system over FileSystem that changes
// nothing on it; null when there was nothing to take back), so that
// what it previews next is what the run would do then. False, after the
// problems and one line saying so, when the part cannot be taken back or
// the journal cannot be written: the book is then not worked on.
bool RecoverStoppedRun(TFileSystem& FileSystem, TConsole& Console, const TBookPaths& Book, TBookJournal& Journal,
                       bool Preview, std::unique_ptr<TFileSystem>& Recovered);

}  // namespace trelmo
