// German texts for the system's error codes, as the messages of the file
// errors show them. The German system texts would need a German Windows;
// the program's messages are German everywhere.
#include "platform/Exceptions.h"

#include "platform/windows/Win32.h"

namespace trelmo {

// Maps an error code to its message by a single switch. It works only on the number passed in and
// does not ask the system for its last error, so the caller must fetch that code before another
// call can overwrite it. No text ends in a full stop or line break, so a caller can put it inside
// a longer message; a new entry should keep to that.
String SysErrorMessage(int errorCode) {
  switch (static_cast<DWORD>(errorCode)) {
    // Code 0 has a text of its own, so a caller has to test for failure before it shows the
    // result.
    case ERROR_SUCCESS: return u"Der Vorgang wurde erfolgreich beendet";
    case ERROR_INVALID_FUNCTION: return u"Unzulässige Funktion";
    case ERROR_FILE_NOT_FOUND: return u"Das System kann die angegebene Datei nicht finden";
    case ERROR_PATH_NOT_FOUND: return u"Das System kann den angegebenen Pfad nicht finden";
    case ERROR_TOO_MANY_OPEN_FILES: return u"Das System kann die Datei nicht öffnen, zu viele offene Dateien";
    case ERROR_ACCESS_DENIED: return u"Zugriff verweigert";
    case ERROR_INVALID_HANDLE: return u"Das Handle ist ungültig";
    // Two codes, 8 and 14, share one text by falling through.
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return u"Nicht genügend Speicher verfügbar";
    case ERROR_NOT_SAME_DEVICE: return u"Die Datei kann nicht auf ein anderes Laufwerk verschoben werden";
    case ERROR_WRITE_PROTECT: return u"Der Datenträger ist schreibgeschützt";
    case ERROR_NOT_READY: return u"Das Gerät ist nicht bereit";
    case ERROR_WRITE_FAULT: return u"Das System kann nicht auf das angegebene Gerät schreiben";
    case ERROR_READ_FAULT: return u"Das System kann nicht von dem angegebenen Gerät lesen";
    case ERROR_SHARING_VIOLATION: return u"Die Datei wird von einem anderen Prozess verwendet";
    case ERROR_LOCK_VIOLATION: return u"Ein Teil der Datei ist gesperrt";
    // 39 and 112 both mean a full disk; which one arrives depends on the system call that failed.
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return u"Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden";
    case ERROR_NOT_SUPPORTED: return u"Der Vorgang wird nicht unterstützt";
    // Creating a file that exists gives 80, creating a directory that exists gives 183, so the
    // word "Datei" can also stand for a directory.
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return u"Die Datei ist bereits vorhanden";
    case ERROR_INVALID_PARAMETER: return u"Der Parameter ist falsch";
    case ERROR_BROKEN_PIPE: return u"Die Pipe wurde beendet";
    case ERROR_NO_DATA: return u"Die Pipe wird geschlossen";
    case ERROR_INVALID_NAME: return u"Die Syntax für den Dateinamen, Verzeichnisnamen oder die Datenträgerbezeichnung ist falsch";
    case ERROR_DIR_NOT_EMPTY: return u"Das Verzeichnis ist nicht leer";
    case ERROR_FILENAME_EXCED_RANGE: return u"Der Dateiname ist zu lang";
    case ERROR_DIRECTORY: return u"Der Verzeichnisname ist ungültig";
    case ERROR_TOO_MANY_LINKS: return u"Zu viele Verknüpfungen auf die Datei";
    // Keeps the number visible for codes without a text. It formats the signed parameter, not the
    // DWORD of the switch: -1 is compared as 4294967295, matches no case and is still reported as
    // -1.
    default: return Format(u"Systemfehler %d", {IntToStr(errorCode)});
  }
}

}  // namespace trelmo
