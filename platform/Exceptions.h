// The error classes of the run-time layer. Every error the program reports
// derives from Exception, which knows its own class name, so that the
// program's last-resort handler can print "Klasse: Meldung". A failed file
// operation also keeps its reason (TFileError): the system's error code,
// the operation and the path, so that the place that reports it can tell
// why, while the message shown stays the one the user knows.
#pragma once

#include <exception>
#include <string>

#include "platform/Strings.h"

namespace trelmo {

// The operations of a file system, as a failure names them.
enum class TFileOperation {
  None,
  Status,         // looking at a file: existence, identity, attributes
  SetAttributes,
  List,           // listing a directory
  Read,           // opening or reading a file
  Write,          // creating or writing a file in place
  Replace,        // the safe replacement of a file's content
  Link,           // a second name for a file
  Move,           // a rename that never replaces
  Delete,
  Commit,         // a prepared content named over its file
  Flush,          // bringing files or a folder to the disk
  Lock            // the lock on the book folder
};

// A short English name of the operation, for test traces and diagnostics.
const char* OperationName(TFileOperation operation);

// Why a file operation failed. Code is the system's error code (errno on
// POSIX, GetLastError() on Windows); 0 means the operation succeeded.
struct [[nodiscard]] TFileError {
  int Code = 0;
  TFileOperation Operation = TFileOperation::None;
  String Path;
  // The path resolved outside the book folder the file system was
  // confined to (see TFileSystem::OpenBook); Code is then the one
  // SystemErrorCode(TErrorKind::OutsideBook) gives.
  bool OutsideBook = false;

  bool Failed() const { return Code != 0; }
};

// Why a file operation failed, in German words for the user: the
// operation and the system's text ("kann nicht gelesen werden: Zugriff
// verweigert"), or "zeigt aus dem Buch hinaus".
String FileErrorCause(const TFileError& reason);

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  Exception(String message, TFileError reason);
  ~Exception() override = default;
  virtual String ClassName() const { return u"Exception"; }
  const String& Message() const { return fMessage; }
  // Why a file operation failed; Code is 0 for an error that is not one.
  const TFileError& Reason() const { return fReason; }
  const char* what() const noexcept override { return fWhat.c_str(); }

 private:
  String fMessage;
  std::string fWhat;
  TFileError fReason;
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
  explicit EInOutError(TFileError reason);
  String ClassName() const override { return u"EInOutError"; }
  int ErrorCode() const { return Reason().Code; }
};

// The file errors with their German messages, built from the reason:
// EFOpenError "Datei "<path>" kann nicht geöffnet werden. <reason>",
// EFCreateError "Datei "<path>" kann nicht erstellt werden. <reason>",
// EInOutError "E/A-Fehler <code>".
[[noreturn]] void RaiseOpenError(TFileError reason);
[[noreturn]] void RaiseCreateError(TFileError reason);
[[noreturn]] void RaiseInOutError(TFileError reason);
// EFOpenError for something that exists but is no regular file (a FIFO, a
// device): "... kann nicht geöffnet werden. Keine reguläre Datei".
[[noreturn]] void RaiseNotRegularError(TFileError reason);

// The list index error: "Listenindex außerhalb des gültigen Bereichs (%d)".
[[noreturn]] void RaiseListIndexError(int64_t index);

// German text of an operating-system error number, for messages.
String SysErrorMessage(int errorCode);

}  // namespace trelmo
