// Entry of the trelmo executable.
#include "app/Trelmo.h"
#include "html/HTMLParser.h"
#include "platform/Console.h"
#include "platform/Strings.h"
#include "support/LumKonsole.h"
#include "support/LumUtils.h"

int main(int argc, char** argv) {
  trelmo::InitProcess(argc, argv);
  trelmo::InitFormatSettings();
  trelmo::InitContainerTags();
  trelmo::InitLumUtils();
  trelmo::InitLumKonsole();
  trelmo::RunProgram();
  trelmo::FreeContainerTags();
  return 0;
}
