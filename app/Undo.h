// The undo (/R): the changes the book's journal names, taken back.
#pragma once

#include "app/Report.h"
#include "platform/FileSystem.h"

namespace trelmo {

// Reverts every change the journal of the book InputFile names, newest
// first; a preview only shows it. False when something was refused.
bool RunUndo(TFileSystem& FileSystem, TConsole& Console, bool Preview = false);

}  // namespace trelmo
