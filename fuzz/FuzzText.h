// Turns fuzzer bytes into UTF-16 text. Pairs of bytes give code units, so
// surrogates, NULs and every markup character are reachable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Strings.h"

namespace trelmo::fuzz {

inline String BytesToText(const uint8_t* data, size_t size) {
  String text;
  text.reserve(size / 2 + 1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    // Mostly ASCII markup: the high byte only counts when its top bit is set.
    const uint8_t high = data[i + 1];
    const char16_t unit = (high & 0x80) ? static_cast<char16_t>(((high & 0x7F) << 8) | data[i] | 0x80)
                                        : static_cast<char16_t>(data[i]);
    text.push_back(unit);
  }
  return text;
}

}  // namespace trelmo::fuzz
