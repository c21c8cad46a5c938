#include "support/LumUtils.h"

#include "platform/Strings.h"

namespace trelmo {

namespace {

bool gInitialised = false;

}  // namespace

// Some locales write short day names as abbreviations with a dot ("Mo.");
// dates built from them would show "Mo.," or a doubled dot.
void TrimDayNameDots() {
  for (String& name : FormatSettings().ShortDayNames) {
    if (!name.empty() && name.back() == u'.') name.pop_back();
  }
}

// The Austrian month names the users of this program expect. Compared in
// upper case so that "Jan", "JAN" and "jan" all qualify.
void FixMonthNames() {
  TFormatSettings& settings = FormatSettings();
  for (String& name : settings.ShortMonthNames) {
    const String upper = AnsiUpperCase(name);
    if (upper == u"JAN")
      name = u"Jän";
    else if (upper == u"MRZ")
      name = u"Mär";
  }
  for (String& name : settings.LongMonthNames) {
    if (AnsiUpperCase(name) == u"JANUAR") {
      name = u"Jänner";
      break;
    }
  }
}

void InitLumUtils() {
  if (gInitialised) return;
  gInitialised = true;
  TrimDayNameDots();
  FixMonthNames();
}

}  // namespace trelmo
