// Entry of the trelmo executable.
#include "app/Trelmo.h"
#include "html/HTMLParser.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"
#include "support/LumKonsole.h"
#include "support/LumUtils.h"

int main(int argc, char** argv) {
  trelmo::InitProcess(argc, argv);
  trelmo::InitFormatSettings();
  trelmo::InitContainerTags();
  trelmo::InitLumUtils();
  trelmo::InitLumKonsole();
  // The one file system of the run: every file goes through it.
  trelmo::TRealFileSystem fileSystem;
  trelmo::RunProgram(fileSystem);
  trelmo::FreeContainerTags();
  return 0;
}
