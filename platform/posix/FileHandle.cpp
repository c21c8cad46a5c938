// Closing a file descriptor, and the huge-page hint for large buffers.
#include "platform/FileHandle.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/LargeBuffer.h"

namespace trelmo {

int TFileHandle::CloseNative(TNative native) noexcept {
  return ::close(static_cast<int>(native)) == 0 ? 0 : errno;
}

void AdviseLargeBuffer(void* data, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 2 * kHugePage) return;
  // Only whole huge pages inside the buffer; the hint fails harmlessly
  // where the kernel has no transparent huge pages.
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace trelmo
