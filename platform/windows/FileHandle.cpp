// Closing a Windows handle; the huge-page hint has nothing to ask here.
#include "platform/FileHandle.h"

#include "platform/LargeBuffer.h"
#include "platform/windows/Win32.h"

namespace trelmo {

int TFileHandle::CloseNative(TNative native) noexcept {
  return ::CloseHandle(reinterpret_cast<HANDLE>(native)) ? 0 : static_cast<int>(::GetLastError());
}

void AdviseLargeBuffer(void*, size_t) {
  // Large pages need a privilege ordinary users do not hold; nothing to ask.
}

}  // namespace trelmo
