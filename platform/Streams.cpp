// The memory stream; the file stream lives with the operating-system code.
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"

namespace trelmo {

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  if (count <= 0 || fPosition < 0 || fPosition >= size) return 0;
  const int64_t n = std::min(count, size - fPosition);
  std::memcpy(buffer, fData.data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (fPosition < 0) throw EWriteError(u"Stream-Schreibfehler");
  const auto end = static_cast<size_t>(fPosition + count);
  // Writing past the end fills the gap with zeros, as a file would.
  if (end > fData.size()) fData.resize(end, '\0');
  std::memcpy(fData.data() + fPosition, buffer, static_cast<size_t>(count));
  fPosition += count;
}

}  // namespace trelmo
