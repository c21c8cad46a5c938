// The run-time layer's error classes and their German messages.
#include "platform/Exceptions.h"

namespace trelmo {

Exception::Exception(String message) : fMessage(std::move(message)), fWhat(ToUtf8(fMessage)) {}

EInOutError::EInOutError(int errorCode)
    : Exception(Format(u"E/A-Fehler %d", {IntToStr(errorCode)})), fErrorCode(errorCode) {}

void RaiseListIndexError(int64_t index) {
  throw EListError(Format(u"Listenindex außerhalb des gültigen Bereichs (%d)", {IntToStr(index)}));
}

}  // namespace trelmo
