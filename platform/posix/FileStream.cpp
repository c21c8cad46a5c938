// The file stream on a POSIX file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/posix/PosixFiles.h"

namespace trelmo {

namespace {

// Puts a seekable stream on one descriptor, opened by the constructor. Reads, writes and
// SetPosition all move the same kernel offset, so the order of calls decides where bytes land.
// Size and Position answer 0 when their system call fails; the other calls raise an error naming
// the file.
[[noreturn]] void RaiseStreamError(int error, TFileOperation operation, const String& path) {
  RaiseInOutError({error, operation, path});
}

}  // namespace

TFileStream::TFileStream(const String& fileName, TFileMode mode) : fFileName(fileName) {
  if (mode == TFileMode::OpenRead) {
    fFile = posix::OpenRegularFileForReading(fileName);
    return;
  }
  // Any other mode empties an existing file right here, before the first write.
  fFile.Reset(::open(posix::NativePath(fileName).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fFile.Valid()) RaiseCreateError({errno, TFileOperation::Write, fileName});
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Size() const {
  struct stat st;
  if (::fstat(posix::Fd(fFile), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t TFileStream::Position() const {
  const off_t pos = ::lseek(posix::Fd(fFile), 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<int64_t>(pos);
}

void TFileStream::SetPosition(int64_t position) {
  if (::lseek(posix::Fd(fFile), static_cast<off_t>(position), SEEK_SET) < 0)
    RaiseStreamError(errno, TFileOperation::Read, fFileName);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  // One read may deliver less than asked, so only the end of the file gives a short result: asking
  // for 10 with 4 left returns 4.
  while (done < count) {
    const ssize_t n = ::read(posix::Fd(fFile), out + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseStreamError(errno, TFileOperation::Read, fFileName);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TFileStream::Write(const void* buffer, int64_t count) {
  // A negative count would become a huge size_t in the cast below.
  if (count <= 0) return;
  if (const int error =
          posix::WriteAll(posix::Fd(fFile), static_cast<const char*>(buffer), static_cast<size_t>(count)))
    RaiseStreamError(error, TFileOperation::Write, fFileName);
}

}  // namespace trelmo
