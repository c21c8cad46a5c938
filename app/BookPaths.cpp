// The book's paths, set before a run.
#include "app/BookPaths.h"

namespace trelmo {

String InputFile;
String InputDir;

}  // namespace trelmo
