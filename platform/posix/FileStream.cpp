// The file stream on a POSIX file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/FaultInjection.h"
#include "platform/Streams.h"
#include "platform/posix/PosixFiles.h"

namespace trelmo {

TFileStream::TFileStream(const String& fileName, TFileMode mode) : fFileName(fileName) {
  if (mode == TFileMode::OpenRead) {
    fHandle = posix::OpenRegularFileForReading(fileName);
    return;
  }
  const int fd = ::open(posix::NativePath(fileName).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) posix::RaiseCreateError(fileName, errno);
  fHandle = fd;
}

TFileStream::~TFileStream() {
  if (fHandle >= 0) ::close(static_cast<int>(fHandle));
}

int64_t TFileStream::Size() const {
  struct stat st;
  if (::fstat(static_cast<int>(fHandle), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t TFileStream::Position() const {
  const off_t pos = ::lseek(static_cast<int>(fHandle), 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<int64_t>(pos);
}

void TFileStream::SetPosition(int64_t position) {
  if (::lseek(static_cast<int>(fHandle), static_cast<off_t>(position), SEEK_SET) < 0) throw EInOutError(errno);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (const int error = CheckFault(TFileOperation::Read)) throw EInOutError(error);
    const ssize_t n = ::read(static_cast<int>(fHandle), out + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(errno);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (const int error = posix::WriteAll(static_cast<int>(fHandle), static_cast<const char*>(buffer),
                                        static_cast<size_t>(count)))
    throw EInOutError(error);
}

}  // namespace trelmo
