// The string list's decoding: any bytes either load or fail with the
// encoding error, and what loads survives a save and a second load. The
// whole-text load of a file (LoadTextFile, which the document uses) gives
// the text the list gives.
#include <algorithm>
#include <cstdlib>

#include "app/SmilIndex.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace {

// One scratch file per fuzzing process, on tmpfs where there is one;
// removed when the fuzzer ends normally.
struct TScratchFile {
  trelmo::String Path;
  TScratchFile()
      : Path(trelmo::FromUtf8(std::string(trelmo::DefaultFileSystem().DirectoryExists(u"/dev/shm") ? "/dev/shm" : "/tmp") +
                              "/trelmo-fuzz-stringlist-" +
                              std::to_string(reinterpret_cast<uintptr_t>(this) ^ static_cast<uintptr_t>(std::rand())))) {}
  // A scratch file that cannot be removed is left to the system's clean-up.
  ~TScratchFile() { (void)trelmo::DefaultFileSystem().DeleteFile(Path); }
};

const trelmo::String& ScratchFile() {
  static const TScratchFile file;
  return file.Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelmo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DefaultFileSystem().WriteFileBytes(ScratchFile(), bytes);
  TStringList list;
  try {
    list.LoadFromBytes(bytes);
  } catch (const EEncodingError&) {
    try {
      (void)LoadTextFile(ScratchFile());
    } catch (const EEncodingError&) {
      return 0;
    }
    abort();  // the whole-text load took what the list refused
  }
  const TTextFile whole = LoadTextFile(ScratchFile());
  if (whole.Text != list.Text() || whole.Encoding != list.Encoding() ||
      whole.ByteOrderMark != list.HasByteOrderMark())
    abort();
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
