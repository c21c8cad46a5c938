// The names a FAT or NTFS volume can hold. Books are copied onto MP3
// players, so a new name must be one every such volume accepts, whatever
// the file system the book is prepared on.
#include "platform/FileSystem.h"

namespace trelmo {

namespace {

// The device name `name` starts with ("CON" for "con.txt"); "" for none.
StringView DeviceName(StringView name) {
  // The device names count with any extension: "con.txt" is CON as well.
  const size_t dot = name.find(u'.');
  const StringView stem = name.substr(0, dot);
  static constexpr const char16_t* kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (const char16_t* device : kDevices)
    if (SameText(stem, device)) return stem;
  // Windows takes the superscripts one to three for port digits as well.
  if (stem.size() == 4 && (SameText(stem.substr(0, 3), u"COM") || SameText(stem.substr(0, 3), u"LPT")) &&
      ((stem[3] >= u'1' && stem[3] <= u'9') || stem[3] == u'\u00B9' || stem[3] == u'\u00B2' || stem[3] == u'\u00B3'))
    return stem;
  return StringView();
}

bool IsForbiddenCharacter(char16_t c) {
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'/':
    case u'\\': case u'|': case u'?': case u'*':
      return true;
    default:
      return c < 0x20;
  }
}

}  // namespace

bool IsValidFileName(StringView name) { return FileNameProblem(name).empty(); }

String FileNameProblem(StringView name) {
  if (name.empty()) return u"ist leer";
  if (name.size() > 255)
    return Format(u"ist mit %s Zeichen zu lang für einen Dateinamen (höchstens 255)",
                  {IntToStr(static_cast<int64_t>(name.size()))});
  for (char16_t c : name) {
    if (!IsForbiddenCharacter(c)) continue;
    if (c == u'\t') return u"enthält einen Tabulator, den Windows in Dateinamen nicht erlaubt";
    if (c < 0x20) {
      static constexpr char16_t kHex[] = u"0123456789ABCDEF";
      const String code{u'0', u'0', kHex[c >> 4], kHex[c & 15]};
      return Format(u"enthält das Steuerzeichen U+%s, das Windows in Dateinamen nicht erlaubt", {code});
    }
    return Format(u"enthält das Zeichen \"%s\", das Windows in Dateinamen nicht erlaubt", {String(1, c)});
  }
  if (name.back() == u'.' || name.back() == u' ')
    return u"endet auf einen Punkt oder ein Leerzeichen, was Windows in Dateinamen nicht erlaubt";
  const StringView device = DeviceName(name);
  if (!device.empty())
    return Format(u"ist unter Windows der Name eines Geräts (%s) und kann keine Datei benennen", {String(device)});
  return String();
}

}  // namespace trelmo
