// The file stream on a Windows file handle.
#include "platform/Exceptions.h"
#include "platform/FaultInjection.h"
#include "platform/Streams.h"
#include "platform/windows/WindowsFiles.h"

#include "platform/windows/Win32.h"

namespace trelmo {

namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

TFileStream::TFileStream(const String& fileName, TFileMode mode) : fFileName(fileName) {
  if (mode == TFileMode::OpenRead) {
    fHandle = reinterpret_cast<std::intptr_t>(windows::OpenRegularFileForReading(fileName));
    return;
  }
  const HANDLE h = ::CreateFileW(windows::NativePath(fileName), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) windows::RaiseCreateError(fileName, ::GetLastError());
  fHandle = reinterpret_cast<std::intptr_t>(h);
}

TFileStream::~TFileStream() {
  if (fHandle != -1) ::CloseHandle(Native(fHandle));
}

int64_t TFileStream::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Native(fHandle), &size)) return 0;
  return size.QuadPart;
}

int64_t TFileStream::Position() const {
  LARGE_INTEGER zero{}, pos{};
  if (!::SetFilePointerEx(Native(fHandle), zero, &pos, FILE_CURRENT)) return 0;
  return pos.QuadPart;
}

void TFileStream::SetPosition(int64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  if (!::SetFilePointerEx(Native(fHandle), to, nullptr, FILE_BEGIN))
    throw EInOutError(static_cast<int>(::GetLastError()));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (const int error = CheckFault(TFileOperation::Read)) throw EInOutError(error);
    const int64_t want = count - done;
    const DWORD chunk = want > 0x100000 ? 0x100000 : static_cast<DWORD>(want);
    DWORD n = 0;
    if (!::ReadFile(Native(fHandle), out + done, chunk, &n, nullptr))
      throw EInOutError(static_cast<int>(::GetLastError()));
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (const unsigned long error =
          windows::WriteAll(Native(fHandle), static_cast<const char*>(buffer), static_cast<size_t>(count)))
    throw EInOutError(static_cast<int>(error));
}

}  // namespace trelmo
