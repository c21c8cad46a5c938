// Entry of the trelmo executable.
#include <exception>

#include "app/Trelmo.h"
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
    // An unreadable "ptags.txt" in the current folder fails here, before
    // the run and its own handler.
    trelmo::InitContainerTags(fileSystem);
    trelmo::InitLumUtils();
    trelmo::InitLumKonsole();
    status = trelmo::RunProgram(fileSystem);
    trelmo::FreeContainerTags();
  } catch (const std::exception& e) {
    status = trelmo::ReportFatalException(e);
  }
  return status;
}
