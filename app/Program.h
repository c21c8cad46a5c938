// The program's run after start-up.
#pragma once

#include "platform/FileSystem.h"

namespace trelmo {

// The whole run after start-up: banner, argument check, renamer or undo,
// and the last-resort handler that prints "Klasse: Meldung". Every file
// goes through `FileSystem`. Returns the exit status.
int RunProgram(TFileSystem& FileSystem);

}  // namespace trelmo
