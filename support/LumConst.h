// Shared constants and small types of the support units.
#pragma once

#include <bitset>
#include <initializer_list>

namespace trelmo {

// A set of 8-bit characters. A UTF-16 character is a member only when its
// code is below U+0100 and its bit is set.
class TCharSet {
 public:
  TCharSet() = default;
  TCharSet(std::initializer_list<char16_t> members) {
    for (char16_t c : members) Include(c);
  }
  void Include(char16_t c) {
    if (c < 256) fBits.set(c);
  }
  void Exclude(char16_t c) {
    if (c < 256) fBits.reset(c);
  }
  bool Contains(char16_t c) const { return c < 256 && fBits.test(c); }

 private:
  std::bitset<256> fBits;
};

}  // namespace trelmo
