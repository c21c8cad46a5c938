// The file stream on a Windows file handle.
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/windows/WindowsFiles.h"

#include "platform/windows/Win32.h"

namespace trelmo {

namespace {

// Implements a file stream over one owned Windows handle, whose file pointer is the stream's only
// position: reads, writes and seeks all move it. The constructor either opens an existing file for
// reading or creates one for reading and writing. Failed transfers and seeks raise an error
// carrying the file name, while failed size and position queries return 0.
[[noreturn]] void RaiseStreamError(DWORD error, TFileOperation operation, const String& path) {
  RaiseInOutError({static_cast<int>(error), operation, path});
}

}  // namespace

TFileStream::TFileStream(const String& fileName, TFileMode mode) : fFileName(fileName) {
  if (mode == TFileMode::OpenRead) {
    fFile = windows::OpenRegularFileForReading(fileName);
    return;
  }
  // Every mode but OpenRead lands here. CREATE_ALWAYS empties an existing file at once, and others
  // may read it meanwhile but not write to it.
  const HANDLE h = ::CreateFileW(windows::NativePath(fileName), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    RaiseCreateError({static_cast<int>(::GetLastError()), TFileOperation::Write, fileName});
  fFile.Reset(reinterpret_cast<TFileHandle::TNative>(h));
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(windows::Handle(fFile), &size)) return 0;
  return size.QuadPart;
}

int64_t TFileStream::Position() const {
  LARGE_INTEGER zero{}, pos{};
  // A move by zero from the current place reports the pointer without changing it.
  if (!::SetFilePointerEx(windows::Handle(fFile), zero, &pos, FILE_CURRENT)) return 0;
  return pos.QuadPart;
}

void TFileStream::SetPosition(int64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  if (!::SetFilePointerEx(windows::Handle(fFile), to, nullptr, FILE_BEGIN))
    RaiseStreamError(::GetLastError(), TFileOperation::Read, fFileName);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t want = count - done;
    // ReadFile counts in a DWORD, so large requests are split: 2.5 MiB goes as 1 MiB, 1 MiB and
    // 0.5 MiB.
    const DWORD chunk = want > 0x100000 ? 0x100000 : static_cast<DWORD>(want);
    DWORD n = 0;
    if (!::ReadFile(windows::Handle(fFile), out + done, chunk, &n, nullptr))
      RaiseStreamError(::GetLastError(), TFileOperation::Read, fFileName);
    // End of file: the caller gets fewer bytes than asked for, not an error.
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TFileStream::Write(const void* buffer, int64_t count) {
  // A negative count must stop here, since the cast to size_t would turn it into a huge length.
  if (count <= 0) return;
  if (const unsigned long error =
          windows::WriteAll(windows::Handle(fFile), static_cast<const char*>(buffer), static_cast<size_t>(count)))
    RaiseStreamError(error, TFileOperation::Write, fFileName);
}

}  // namespace trelmo
