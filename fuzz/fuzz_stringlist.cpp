// The string list's decoding: any bytes either load or fail with the
// encoding error, and what loads survives a save and a second load.
#include <algorithm>
#include <cstdlib>

#include "app/SmilIndex.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelmo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TStringList list;
  try {
    list.LoadFromBytes(bytes);
  } catch (const EEncodingError&) {
    return 0;
  }
  const std::string saved = list.SaveToBytes();
  TStringList again;
  again.LoadFromBytes(saved);
  // Whatever was loaded saves to bytes that load and save to themselves.
  if (again.SaveToBytes() != saved) abort();
  if (again.HasByteOrderMark() != list.HasByteOrderMark()) abort();
  // A NUL cuts the text, and what is left may be told apart differently
  // (Windows-1252 bytes before the NUL can be valid UTF-8 on their own).
  if (HoldsNulCharacter(bytes)) return 0;
  if (again.Text() != list.Text()) abort();
  // Pure ASCII is the same in every encoding, and which one it gets is
  // decided by a declaration near the start that line breaks can move.
  const String text = list.Text();
  const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
  if (!ascii && again.Encoding() != list.Encoding()) abort();
  return 0;
}
