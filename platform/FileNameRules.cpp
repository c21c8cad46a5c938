// The names a FAT or NTFS volume can hold. Books are copied onto MP3
// players, so a new name must be one every such volume accepts, whatever
// the file system the book is prepared on.
#include "platform/FileSystem.h"

namespace trelmo {

namespace {

bool IsDeviceName(StringView name) {
  // The device names count with any extension: "con.txt" is CON as well.
  const size_t dot = name.find(u'.');
  const StringView stem = name.substr(0, dot);
  static constexpr const char16_t* kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (const char16_t* device : kDevices)
    if (SameText(stem, device)) return true;
  // Windows takes the superscripts one to three for port digits as well.
  if (stem.size() == 4 && (SameText(stem.substr(0, 3), u"COM") || SameText(stem.substr(0, 3), u"LPT")) &&
      ((stem[3] >= u'1' && stem[3] <= u'9') || stem[3] == u'\u00B9' || stem[3] == u'\u00B2' || stem[3] == u'\u00B3'))
    return true;
  return false;
}

}  // namespace

bool IsValidFileName(StringView name) {
  if (name.empty() || name.size() > 255) return false;
  for (char16_t c : name) {
    if (c < 0x20) return false;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'/':
      case u'\\': case u'|': case u'?': case u'*':
        return false;
      default:
        break;
    }
  }
  if (name.back() == u'.' || name.back() == u' ') return false;
  return !IsDeviceName(name);
}

}  // namespace trelmo
