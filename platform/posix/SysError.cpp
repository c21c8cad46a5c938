// German texts for the operating system's error numbers, as the messages
// of the file errors show them.
#include <cerrno>

#include "platform/Exceptions.h"

namespace trelmo {

// Maps an errno value to a fixed German sentence through a single switch, with no state and no
// call to the C library's own message texts, so the result does not depend on the locale. Success
// has a text of its own, and a number without a case still gives a message.
String SysErrorMessage(int errorCode) {
  switch (errorCode) {
    case 0: return u"Der Vorgang wurde erfolgreich beendet";
    case ENOENT: return u"Das System kann die angegebene Datei nicht finden";
    case EACCES: return u"Zugriff verweigert";
    case EPERM: return u"Der Vorgang ist nicht zulässig";
    case EISDIR: return u"Der angegebene Name ist ein Verzeichnis";
    case ENOTDIR: return u"Ein Teil des Pfades ist kein Verzeichnis";
    case EEXIST: return u"Die Datei ist bereits vorhanden";
    case ENOSPC: return u"Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden";
    case EDQUOT: return u"Das Speicherkontingent ist erschöpft";
    case EROFS: return u"Der Datenträger ist schreibgeschützt";
    case EIO: return u"Ein-/Ausgabefehler des Geräts";
    case ENAMETOOLONG: return u"Der Dateiname ist zu lang";
    case ELOOP: return u"Zu viele symbolische Verknüpfungen";
    case EINVAL: return u"Der Parameter ist falsch";
    case EXDEV: return u"Die Datei kann nicht auf ein anderes Laufwerk verschoben werden";
    case EMFILE: return u"Das System kann die Datei nicht öffnen, zu viele offene Dateien";
    case ENFILE: return u"Zu viele offene Dateien im System";
    case EBUSY: return u"Die Datei wird von einem anderen Prozess verwendet";
    case ETXTBSY: return u"Die Programmdatei wird gerade ausgeführt";
    case ENOMEM: return u"Nicht genügend Speicher verfügbar";
    case EFBIG: return u"Die Datei ist zu groß";
    case ENOTEMPTY: return u"Das Verzeichnis ist nicht leer";
    case EBADF: return u"Das Handle ist ungültig";
    case EPIPE: return u"Die Pipe wurde beendet";
    // Linux gives EOPNOTSUPP the same number as ENOTSUP, so a case of its own would be a duplicate
    // label there; EWOULDBLOCK and EAGAIN share one in the same way.
    case ENOTSUP: return u"Der Vorgang wird nicht unterstützt";
    case ENXIO: return u"Das Gerät ist nicht bereit";
    case EAGAIN: return u"Die Ressource ist vorübergehend nicht verfügbar";
    case EINTR: return u"Der Vorgang wurde unterbrochen";
    // Keeps the number visible for codes without a sentence: -1, for example, ends as
    // "Systemfehler -1". The number goes in already converted to text.
    default: return Format(u"Systemfehler %d", {IntToStr(errorCode)});
  }
}

}  // namespace trelmo
