// Entry of the trelmo executable.
#include <exception>

#include "app/Program.h"
#include "app/Report.h"
#include "html/HTMLParser.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"
#include "support/LumKonsole.h"
#include "support/LumUtils.h"

int main(int argc, char** argv) {
  int status = trelmo::ExitFailure;
  try {
    // The one file system of the run: every file goes through it.
    trelmo::TRealFileSystem fileSystem;
    trelmo::InitProcess(argc, argv);
    trelmo::InitFormatSettings();
    trelmo::InitLumUtils();
    trelmo::InitLumKonsole();
    // The container-tag list of "ptags.txt" is not built here: only
    // nesting reads it, and the renamer never nests, so whatever lies
    // under that name in the current folder cannot stop a run.
    status = trelmo::RunProgram(fileSystem);
    trelmo::FreeContainerTags();
  } catch (const std::exception& e) {
    status = trelmo::ReportFatalException(e);
  }
  return status;
}
