// What a book is before a run, to tell afterwards whether it is still
// consistent; shared by the renamer's tests and the whole-book fuzz target,
// so it needs no test framework: it returns the problems it finds as text.
// Looks through any file system, the real one or one in memory.
//
// A recording is any file of the book's directory other than a SMIL file:
// the renamer may give it another name, but never another identity or
// content, and never a second copy. A SMIL file keeps its name, its
// encoding (a file of ASCII bytes may take the UTF-8 label instead) and
// its text except for the double-quoted names the renamer replaces, and
// every quoted name that reached a recording before (by its exact name, or
// as Windows finds it, by the one file that has it in another letter case)
// still reaches that same recording.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Trelmo.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo::test {

// The console of an in-process run: keeps what is written, beeps and
// key waits in order of appearance.
class TRecordingConsole final : public TConsole {
 public:
  void WriteText(StringView Text) override { fOut += ToUtf8(Text); }
  void WriteLine(StringView Text) override { fOut += ToUtf8(Text) + ToUtf8(ConsoleLineBreak()); }
  void WriteErrorLine(StringView Text) override { fErr += ToUtf8(Text) + ToUtf8(ConsoleLineBreak()); }
  void Beep() override { ++fBeeps; }
  void WaitForKey() override { ++fKeyWaits; }

  const std::string& Out() const { return fOut; }
  // What went to the error channel: one cause line per problem.
  const std::string& Err() const { return fErr; }
  int Beeps() const { return fBeeps; }
  int KeyWaits() const { return fKeyWaits; }

 private:
  std::string fOut;
  std::string fErr;
  int fBeeps = 0;
  int fKeyWaits = 0;
};

inline bool EndsWithNoCase(StringView text, StringView tail) {
  return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

class TBookSnapshot {
 public:
  TBookSnapshot(TFileSystem& files, const String& directory) : fDir(directory) {
    const std::vector<String> names = files.ListFiles(directory);
    fListing = names;
    for (const String& name : names) {
      if (IsSmil(name)) {
        TSmil smil;
        TFileStatus status;
        // A link that leads nowhere, or to no file, is no SMIL file of the book.
        if (!files.GetFileStatus(Path(name), status) || !status.Regular) continue;
        smil.Bytes = Content(files, Path(name), status);
        try {
          smil.Text = LoadTextBytes(smil.Bytes);
          const std::vector<TToken> tokens = Tokens(smil.Text->Text);
          smil.Clean = IsClean(files, smil.Text->Text);
          for (const TToken& token : tokens) {
            TTarget target;
            target.Name = token.Name;
            target.Reached = RecordingNamed(files, token.Name);
            smil.Targets.push_back(std::move(target));
          }
        } catch (const Exception&) {
          smil.Text.reset();
        }
        fSmil[name] = std::move(smil);
      } else if (name == u"trelmo-journal.txt") {
        // The run's journal: what it holds is no recording.
      } else {
        if (const auto recording = RecordingAt(files, name)) fRecordings.insert(*recording);
      }
    }
  }

  // Everything that is wrong with the book now, one line each.
  std::vector<std::string> Problems(TFileSystem& files) const {
    std::vector<std::string> problems;
    std::set<TRecording> recordings;
    fListing = files.ListFiles(fDir);
    for (const String& name : *fListing) {
      if (ToUtf8(name).find(".trelmo-tmp") != std::string::npos) problems.push_back("left behind: " + ToUtf8(name));
      // The run's journal is no recording; whenever it is there it is whole.
      if (name == u"trelmo-journal.txt") {
        TFileStatus status;
        if (files.GetFileStatus(Path(name), status)) {
          const std::string text = Content(files, Path(name), status);
          const size_t last = text.size() < 2 ? std::string::npos : text.rfind('\n', text.size() - 2);
          if (text.rfind("Trelmo-Journal 2\n", 0) != 0 || last == std::string::npos ||
              text.compare(last + 1, 10, "Lauf-Ende ") != 0)
            problems.push_back("journal not whole: " + text.substr(0, 40));
        }
        continue;
      }
      if (IsSmil(name)) {
        TFileStatus status;
        if (fSmil.count(name) == 0 && files.GetFileStatus(Path(name), status) && status.Regular)
          problems.push_back("a SMIL file appeared: " + ToUtf8(name));
      } else if (const auto recording = RecordingAt(files, name)) {
        recordings.insert(*recording);
      }
    }
    for (const TRecording& r : fRecordings)
      if (recordings.count(r) == 0)
        problems.push_back("recording lost: inode " + std::to_string(r.first) + " \"" + r.second + "\"");
    for (const TRecording& r : recordings)
      if (fRecordings.count(r) == 0)
        problems.push_back("recording appeared: inode " + std::to_string(r.first) + " \"" + r.second + "\"");
    for (const auto& [name, old] : fSmil) CheckSmil(files, name, old, problems);
    return problems;
  }

 private:
  using TRecording = std::pair<uint64_t, std::string>;
  struct TToken {
    String Name;
    size_t Begin = 0;  // after the opening quote
  };
  struct TTarget {
    String Name;
    std::optional<TRecording> Reached;
  };
  struct TSmil {
    std::string Bytes;
    std::optional<TTextFile> Text;
    bool Clean = false;
    std::vector<TTarget> Targets;
  };

  static bool IsSmil(StringView name) { return EndsWithNoCase(name, u".smil"); }
  String Path(const String& name) const { return fDir + name; }

  static std::string Content(TFileSystem& files, const String& path, TFileStatus& status) {
    std::string bytes;
    if (files.ReadFileWithStatus(path, status, bytes) != TFileRead::Read) return std::string();
    return bytes;
  }
  // The recording a name of the book's directory reaches: a regular file
  // that is no SMIL file.
  std::optional<TRecording> RecordingAt(TFileSystem& files, const String& name) const {
    if (IsSmil(name) || name.empty()) return std::nullopt;
    TFileStatus status;
    std::string bytes;
    if (files.ReadFileWithStatus(Path(name), status, bytes) != TFileRead::Read) return std::nullopt;
    return TRecording{status.Id.Inode, bytes};
  }

  // The recording a name written in a SMIL file reaches: the file of that
  // name, or else, as Windows finds it, the one file of the directory that
  // carries it in another letter case.
  std::optional<TRecording> RecordingNamed(TFileSystem& files, const String& name) const {
    if (auto exact = RecordingAt(files, name)) return exact;
    if (name.empty() || name.find(u'/') != String::npos || files.PathExists(Path(name))) return std::nullopt;
    if (!fListing) fListing = files.ListFiles(fDir);
    std::optional<String> only;
    for (const String& listed : *fListing) {
      if (!AnsiSameText(listed, name)) continue;
      if (only) return std::nullopt;
      only = listed;
    }
    return only ? RecordingAt(files, *only) : std::nullopt;
  }

  // Double quotes taken in pairs from the start: the strings between them.
  static std::vector<TToken> Tokens(StringView text) {
    std::vector<TToken> tokens;
    for (size_t open = text.find(u'"'); open != StringView::npos;) {
      const size_t close = text.find(u'"', open + 1);
      if (close == StringView::npos) break;
      tokens.push_back({String(text.substr(open + 1, close - open - 1)), open + 1});
      open = text.find(u'"', close + 1);
    }
    return tokens;
  }
  // The text with every quoted string taken out.
  static String Masked(StringView text) {
    String masked;
    size_t from = 0;
    for (const TToken& token : Tokens(text)) {
      masked.append(text.substr(from, token.Begin - from));
      from = token.Begin + token.Name.size();
    }
    return masked + String(text.substr(from));
  }
  // The renamer replaces a quoted file name wherever it stands; the pairs
  // above are what it replaces as long as no text between two pairs is
  // itself the name of a file of the book.
  bool IsClean(TFileSystem& files, StringView text) const {
    size_t previous = StringView::npos;
    for (size_t open = text.find(u'"'); open != StringView::npos;) {
      if (previous != StringView::npos) {
        const String between(text.substr(previous + 1, open - previous - 1));
        if (!between.empty() && files.PathExists(Path(between))) return false;
      }
      const size_t close = text.find(u'"', open + 1);
      if (close == StringView::npos) break;
      previous = close;
      open = text.find(u'"', close + 1);
    }
    return true;
  }

  void CheckSmil(TFileSystem& files, const String& name, const TSmil& old, std::vector<std::string>& problems) const {
    const std::string where = ToUtf8(name) + ": ";
    TFileStatus status;
    if (!files.GetFileStatus(Path(name), status) || !status.Regular) {
      problems.push_back(where + "the SMIL file is gone");
      return;
    }
    const std::string bytes = Content(files, Path(name), status);
    if (bytes == old.Bytes) return;
    if (!old.Text) {
      problems.push_back(where + "a SMIL file that could not be read was changed");
      return;
    }
    TTextFile text;
    try {
      text = LoadTextBytes(bytes);
    } catch (const Exception&) {
      problems.push_back(where + "no longer decodes");
      return;
    }
    // An ASCII file labelled in a one-byte encoding may come out labelled
    // UTF-8 instead; the text before is then measured with that label.
    String oldText = old.Text->Text;
    if (text.Encoding != old.Text->Encoding || text.ByteOrderMark != old.Text->ByteOrderMark) {
      const std::optional<std::string> relabelled = RelabelledAsUtf8(old.Bytes);
      if (text.Encoding == TTextEncoding::Utf8 && !text.ByteOrderMark && relabelled &&
          old.Text->Encoding == TTextEncoding::Windows1252)
        oldText = LoadTextBytes(*relabelled).Text;
      else
        problems.push_back(where + "changed its encoding or byte order mark");
    }
    const std::vector<TToken> tokens = Tokens(text.Text);
    const std::vector<TToken> oldTokens = Tokens(oldText);
    if (!old.Clean) {
      // Only what can be told without the pairs: a name that reached a
      // recording does not now reach nothing.
      std::set<String> missingBefore;
      for (const TTarget& target : old.Targets)
        if (!target.Reached) missingBefore.insert(target.Name);
      for (const TToken& token : tokens)
        if (!RecordingNamed(files, token.Name) && missingBefore.count(token.Name) == 0 &&
            EndsWithNoCase(token.Name, u".mp3"))
          problems.push_back(where + "names the missing \"" + ToUtf8(token.Name) + "\"");
      return;
    }
    if (Masked(text.Text) != Masked(oldText)) problems.push_back(where + "changed outside its quoted names");
    if (tokens.size() != old.Targets.size()) {
      problems.push_back(where + "has " + std::to_string(tokens.size()) + " quoted strings, had " +
                         std::to_string(old.Targets.size()));
      return;
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
      const TTarget& target = old.Targets[i];
      if (!target.Reached) {
        if (tokens[i].Name != oldTokens[i].Name)
          problems.push_back(where + "\"" + ToUtf8(target.Name) + "\", which reached no recording, became \"" +
                             ToUtf8(tokens[i].Name) + "\"");
        continue;
      }
      const auto now = RecordingNamed(files, tokens[i].Name);
      if (!now)
        problems.push_back(where + "names the missing \"" + ToUtf8(tokens[i].Name) + "\" (was \"" +
                           ToUtf8(target.Name) + "\")");
      else if (*now != *target.Reached)
        problems.push_back(where + "\"" + ToUtf8(tokens[i].Name) + "\" reaches another recording than \"" +
                           ToUtf8(target.Name) + "\" did");
    }
  }

  String fDir;
  // The directory's names while one look at the book lasts.
  mutable std::optional<std::vector<String>> fListing;
  std::set<TRecording> fRecordings;
  std::map<String, TSmil> fSmil;
};

}  // namespace trelmo::test
