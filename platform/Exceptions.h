// The error classes of the run-time layer. Every error the program reports
// derives from Exception, which knows its own class name, so that the
// program's last-resort handler can print "Klasse: Meldung".
#pragma once

#include <exception>
#include <string>

#include "platform/Strings.h"

namespace trelmo {

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  ~Exception() override = default;
  virtual String ClassName() const { return u"Exception"; }
  const String& Message() const { return fMessage; }
  const char* what() const noexcept override { return fWhat.c_str(); }

 private:
  String fMessage;
  std::string fWhat;
};

#define TRELMO_EXCEPTION_CLASS(Name, Base)                 \
  class Name : public Base {                               \
   public:                                                 \
    using Base::Base;                                      \
    String ClassName() const override { return u"" #Name; } \
  }

TRELMO_EXCEPTION_CLASS(EStreamError, Exception);
// "Datei "%s" kann nicht geöffnet werden. %s"
TRELMO_EXCEPTION_CLASS(EFOpenError, EStreamError);
// "Datei "%s" kann nicht erstellt werden. %s"
TRELMO_EXCEPTION_CLASS(EFCreateError, EStreamError);
TRELMO_EXCEPTION_CLASS(EReadError, EStreamError);
TRELMO_EXCEPTION_CLASS(EWriteError, EStreamError);
TRELMO_EXCEPTION_CLASS(EListError, Exception);
TRELMO_EXCEPTION_CLASS(EConvertError, Exception);
TRELMO_EXCEPTION_CLASS(EEncodingError, Exception);

// "E/A-Fehler %d"; keeps the error number.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int errorCode);
  String ClassName() const override { return u"EInOutError"; }
  int ErrorCode() const { return fErrorCode; }

 private:
  int fErrorCode;
};

// The list index error: "Listenindex außerhalb des gültigen Bereichs (%d)".
[[noreturn]] void RaiseListIndexError(int64_t index);

// German text of an operating-system error number, for messages.
String SysErrorMessage(int errorCode);

}  // namespace trelmo
