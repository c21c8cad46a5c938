// The extent of the ID3v2 and ID3v1 tags.
#include "app/Id3Layout.h"

#include <cstdint>

namespace trelmo {

size_t Id3v2TagEnd(std::string_view Bytes) {
  if (Bytes.size() < 10 || Bytes.substr(0, 3) != "ID3") return 0;
  const auto byte = [&Bytes](size_t i) { return static_cast<uint8_t>(Bytes[i]); };
  size_t size = 0;
  for (size_t i = 6; i < 10; ++i) {
    if (byte(i) & 0x80) return 0;  // no syncsafe size: no tag
    // Each byte adds seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257, or 267 with the ten-byte
    // header.
    size = (size << 7) | byte(i);
  }
  size += 10;
  if (byte(3) == 4 && (byte(5) & 0x10)) size += 10;
  return size <= Bytes.size() ? size : 0;
}

size_t Id3v1TagStart(std::string_view Bytes) {
  if (Bytes.size() < kId3v1Size) return Bytes.size();
  const size_t start = Bytes.size() - kId3v1Size;
  // A "TAG" inside the ID3v2 tag does not count; otherwise the length Id3Audio computes would wrap
  // below zero.
  if (Bytes.substr(start, 3) != "TAG" || start < Id3v2TagEnd(Bytes)) return Bytes.size();
  return start;
}

}  // namespace trelmo
