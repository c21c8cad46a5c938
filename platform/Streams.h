// Byte streams: the run-time library's TStream with a memory and a file
// implementation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileHandle.h"
#include "platform/Strings.h"

namespace trelmo {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t position) = 0;
  // Reads up to `count` bytes; returns how many were read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes all bytes or raises EWriteError / EInOutError.
  virtual void Write(const void* buffer, int64_t count) = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : fData(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(fData.size()); }
  int64_t Position() const override { return fPosition; }
  void SetPosition(int64_t position) override { fPosition = position; }
  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  const std::string& Bytes() const { return fData; }

 private:
  std::string fData;
  int64_t fPosition = 0;
};

enum class TFileMode { OpenRead, Create };

class TFileStream : public TStream {
 public:
  // OpenRead raises EFOpenError, Create (truncating) raises EFCreateError.
  TFileStream(const String& fileName, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  int64_t Size() const override;
  int64_t Position() const override;
  void SetPosition(int64_t position) override;
  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;

 private:
  TFileHandle fFile;
  String fFileName;
};

}  // namespace trelmo
