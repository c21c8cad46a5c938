// The run-time layer's error classes and their German messages.
#include "platform/Exceptions.h"

namespace trelmo {

// Turns a failed file operation into words and into exceptions. FileErrorCause gives the cause in
// a TFileError as a German phrase, while the file-related Raise functions format a message and
// throw it together with the reason. A catcher can therefore show Message() and still read the
// code, operation and path from Reason(). RaiseListIndexError stands apart, since its error has no
// file reason.
const char* OperationName(TFileOperation operation) {
  switch (operation) {
    case TFileOperation::None: return "none";
    case TFileOperation::Status: return "status";
    case TFileOperation::SetAttributes: return "set attributes";
    case TFileOperation::List: return "list";
    case TFileOperation::Read: return "read";
    case TFileOperation::Write: return "write";
    case TFileOperation::Replace: return "replace";
    case TFileOperation::Link: return "link";
    case TFileOperation::Move: return "move";
    case TFileOperation::Delete: return "delete";
    case TFileOperation::Commit: return "commit";
    case TFileOperation::Flush: return "flush";
    case TFileOperation::Lock: return "lock";
  }
  return "?";
}

// The path is not part of the result, so whoever shows it must name the file.
String FileErrorCause(const TFileError& reason) {
  // Tested before the operation because such a failure carries a code too, and the switch would
  // word it as an ordinary failure of that operation.
  if (reason.OutsideBook) return u"zeigt aus dem Buch hinaus";
  const char16_t* what = u"kann nicht bearbeitet werden";
  switch (reason.Operation) {
    case TFileOperation::None: break;
    // The system's text says it all ("... kann die angegebene Datei nicht finden").
    case TFileOperation::Status: return SysErrorMessage(reason.Code);
    case TFileOperation::SetAttributes: what = u"Schreibschutz kann nicht aufgehoben werden"; break;
    case TFileOperation::List: what = u"Ordner kann nicht gelesen werden"; break;
    case TFileOperation::Read: what = u"kann nicht gelesen werden"; break;
    case TFileOperation::Write: what = u"kann nicht geschrieben werden"; break;
    case TFileOperation::Replace: what = u"kann nicht gespeichert werden"; break;
    case TFileOperation::Link: what = u"zweiter Name kann nicht angelegt werden"; break;
    case TFileOperation::Move: what = u"kann nicht umbenannt werden"; break;
    case TFileOperation::Delete: what = u"kann nicht gelöscht werden"; break;
    case TFileOperation::Commit: what = u"kann nicht gespeichert werden"; break;
    case TFileOperation::Flush: what = u"kann nicht auf den Datenträger geschrieben werden"; break;
    case TFileOperation::Lock: what = u"kann nicht gesperrt werden"; break;
  }
  // Delete, for example, gives "kann nicht gelöscht werden: " and the system's text; None arrives
  // here with the general phrase set before the switch.
  return String(what) + u": " + SysErrorMessage(reason.Code);
}

// fWhat is converted from fMessage because the parameter has been moved from by then; this relies
// on fMessage being declared before fWhat.
Exception::Exception(String message) : fMessage(std::move(message)), fWhat(ToUtf8(fMessage)) {}

Exception::Exception(String message, TFileError reason)
    : fMessage(std::move(message)), fWhat(ToUtf8(fMessage)), fReason(std::move(reason)) {}

// With no operation or path known, FileErrorCause can only give its general phrase for this error.
EInOutError::EInOutError(int errorCode) : EInOutError(TFileError{errorCode, TFileOperation::None, String()}) {}

EInOutError::EInOutError(TFileError reason)
    : Exception(Format(u"E/A-Fehler %d", {IntToStr(reason.Code)}), std::move(reason)) {}

void RaiseOpenError(TFileError reason) {
  // Must be formatted before the throw below moves the reason, and its Path, away.
  String message = Format(u"Datei \"%s\" kann nicht geöffnet werden. %s", {reason.Path, SysErrorMessage(reason.Code)});
  throw EFOpenError(std::move(message), std::move(reason));
}

void RaiseCreateError(TFileError reason) {
  String message = Format(u"Datei \"%s\" kann nicht erstellt werden. %s", {reason.Path, SysErrorMessage(reason.Code)});
  throw EFCreateError(std::move(message), std::move(reason));
}

void RaiseInOutError(TFileError reason) { throw EInOutError(std::move(reason)); }

void RaiseNotRegularError(TFileError reason) {
  // Fixed wording stands in for the system's text; the code stays readable through Reason().
  String message = Format(u"Datei \"%s\" kann nicht geöffnet werden. %s", {reason.Path, u"Keine reguläre Datei"});
  throw EFOpenError(std::move(message), std::move(reason));
}

void RaiseListIndexError(int64_t index) {
  throw EListError(Format(u"Listenindex außerhalb des gültigen Bereichs (%d)", {IntToStr(index)}));
}

}  // namespace trelmo
