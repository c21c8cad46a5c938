// Where the book a run works on lies.
#pragma once

#include "platform/Strings.h"

namespace trelmo {

// The NCC file as named on the command line, and its directory part
// (through the last "/"; empty when there is none). Every other file the
// program touches is InputDir followed by a name. Set once, before the
// run or the undo starts (RunProgram, or a test), and only read after.
extern String InputFile;
extern String InputDir;

}  // namespace trelmo
