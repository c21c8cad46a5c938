// Start-up adjustments of the regional day and month names.
#pragma once

namespace trelmo {

void TrimDayNameDots();
void FixMonthNames();

// Start-up of the unit: TrimDayNameDots, then FixMonthNames. Runs once.
void InitLumUtils();

}  // namespace trelmo
