// An open file owned by one object: the destructor closes it, so no path
// out of a function (a return, an exception) leaves a descriptor or handle
// open, and nothing is closed by hand.
#pragma once

#include <cstdint>
#include <utility>

namespace trelmo {

class TFileHandle {
 public:
  // A file descriptor on POSIX, a HANDLE on Windows; -1 is none on both
  // (INVALID_HANDLE_VALUE is -1 there).
  using TNative = std::intptr_t;
  static constexpr TNative kNone = -1;

  TFileHandle() noexcept = default;
  explicit TFileHandle(TNative native) noexcept : fNative(native) {}
  ~TFileHandle() { Reset(); }
  TFileHandle(TFileHandle&& other) noexcept : fNative(other.Release()) {}
  TFileHandle& operator=(TFileHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  bool Valid() const noexcept { return fNative != kNone; }
  TNative Get() const noexcept { return fNative; }
  // Gives the file up without closing it.
  TNative Release() noexcept { return std::exchange(fNative, kNone); }
  // Closes the file held (errors ignored) and takes `native`.
  void Reset(TNative native = kNone) noexcept {
    if (Valid()) CloseNative(fNative);
    fNative = native;
  }
  // Closes now and returns 0 or the system's error code: the last error of
  // a write may show only when the file is closed. The handle is empty
  // afterwards either way.
  int Close() noexcept { return Valid() ? CloseNative(Release()) : 0; }

 private:
  // 0 or the error code; an interrupted close counts as done (the file is
  // closed on Linux then, and retrying might close another one).
  static int CloseNative(TNative native) noexcept;

  TNative fNative = kNone;
};

}  // namespace trelmo
