// The string list's decoding: any bytes either load or fail with the
// encoding error, and what loads survives a save and a second load.
#include <cstdlib>

#include "platform/Exceptions.h"
#include "platform/StringList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelmo;
  TStringList list;
  try {
    list.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const EEncodingError&) {
    return 0;
  }
  const std::string saved = list.SaveToBytes();
  TStringList again;
  again.LoadFromBytes(saved);
  if (again.Text() != list.Text()) abort();
  if (again.Encoding() != list.Encoding() || again.HasByteOrderMark() != list.HasByteOrderMark()) abort();
  if (again.SaveToBytes() != saved) abort();
  return 0;
}
