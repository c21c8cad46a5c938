// The console, the cause lines and the last-resort handler.
#include "app/Report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "platform/Console.h"
#include "platform/FileNames.h"
#include "support/LumKonsole.h"

namespace trelmo {

namespace {

class TProgramConsole final : public TConsole {
 public:
  void WriteText(StringView Text) override { trelmo::WriteText(Text); }
  void WriteLine(StringView Text) override { trelmo::WriteLine(Text); }
  void WriteErrorLine(StringView Text) override { WriteStdErrLine(Text); }
  void Beep() override { MessageBeep(0); }
  void WaitForKey() override { trelmo::WaitForKey(); }
};

}  // namespace

TConsole& ProgramConsole() {
  static TProgramConsole console;
  return console;
}

String CauseOf(const Exception& Error) {
  if (dynamic_cast<const ESmilRefused*>(&Error) != nullptr) return Error.Message();
  if (Error.Reason().Failed()) return FileErrorCause(Error.Reason());
  // The only text a load refuses.
  if (dynamic_cast<const EEncodingError*>(&Error) != nullptr)
    return u"ungültige UTF-8-Bytes nach der UTF-8-Markierung";
  return Error.Message();
}

String RenameCause(const TFileError& Error) {
  const String name = ExtractFileName(Error.Path);
  const bool tooLong = IsNameTooLongError(Error.Code);
  if (tooLong || Error.Code == SystemErrorCode(TErrorKind::InvalidName)) {
    if (String problem = FileNameProblem(name); !problem.empty()) return problem;
    if (tooLong) return NameTooLongProblem(name);
  }
  return FileErrorCause(Error);
}

String CauseLine(const String& File, const String& Cause) { return u"trelmo: " + File + u": " + Cause; }

String ExceptionClassName(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  const char* mangled = typeid(e).name();
  int status = -1;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  return FromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

void TellAtOnce(TConsole& Console, bool Preview, const String& Message, const String& File, const String& Cause) {
  if (!Preview) Console.Beep();
  Console.WriteText(Message);
  if (!Preview) Console.WaitForKey();
  Console.WriteLine(u"");
  Console.WriteErrorLine(CauseLine(File, Cause));
}

void TellJournalProblem(TConsole& Console, const String& JournalPath, const Exception& Error) {
  TellAtOnce(Console, false, Format(u"Das Journal \"%s\" konnte nicht geschrieben werden, (Taste)...", {JournalPath}),
             JournalPath, CauseOf(Error));
}

String ExceptionMessage(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return FromUtf8(e.what());
}

int ReportFatalException(const std::exception& e) {
  try {
    MessageBeep(0);
    WriteLine(u"");
    // What the class name alone would not tell a user (std::bad_array_new_length
    // is one, too). The memory the failed run held is free again by now.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
      WriteLine(u"Der Arbeitsspeicher reichte nicht aus, das Programm wurde abgebrochen.");
    WriteLine(ExceptionClassName(e) + u": " + ExceptionMessage(e));
  } catch (const std::exception&) {
    // The console itself failed (output closed or full): there is no one
    // left to tell, and the status says it anyway.
  }
  return ExitFailure;
}

}  // namespace trelmo
