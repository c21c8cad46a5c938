// Asks the system to back a large buffer that a whole file is read or
// decoded into, and that is about to be written for the first time, with
// huge pages where it can: a cold load of tens of megabytes otherwise
// spends a good part of its time in the first touch of each small page.
// Only a hint; does nothing for small buffers or where there is no such
// thing.
#pragma once

#include <cstddef>

namespace trelmo {

void AdviseLargeBuffer(void* data, size_t size);

}  // namespace trelmo
