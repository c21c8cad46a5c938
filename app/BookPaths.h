// Where the book a run works on lies.
#pragma once

#include "platform/Strings.h"

namespace trelmo {

// The NCC file as named on the command line, and its directory part
// (through the last "/"; empty when there is none). Every other file a
// run or an undo touches is Folder followed by a name, so the two travel
// together from the argument check to whatever reads the book.
struct TBookPaths {
  String NccFile = String();
  String Folder = String();
};

}  // namespace trelmo
