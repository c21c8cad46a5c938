// Whole runs over generated books: a fresh book of N sections for every
// run (ncc.html, one SMIL file and one small MP3 file per section), the
// program started on it with standard input and output on /dev/null, the
// wall time from start to exit.
//
//   trelmo_run_bench PROGRAM PLACE SECTIONS RUNS
//       prints "sections=N runs=R median_us=... us_per_section=..."
//   trelmo_run_bench --make PLACE SECTIONS
//       only writes a book into PLACE/book and prints its ncc.html path
//   trelmo_run_bench --notes PROGRAM PLACE SECTIONS RUNS
//       the same run over a book with one notes.smil more that plays every
//       section's recording, as books with note bodies have it; prints
//       besides the time the journal's size, the SMIL text's size and the
//       run's peak resident set
//
// The book is written and synced to disk before the clock starts, so that
// the program's own fsync calls do not pay for the generator's writes. A
// run counts only when the first and the last section's MP3 files carry
// their new names afterwards.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchInputs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using trelmo::bench::WriteWholeFile;

std::string Padded(int value, std::size_t width) {
  std::string digits = std::to_string(value);
  digits.insert(0, width > digits.size() ? width - digits.size() : 0, '0');
  return digits;
}

std::string Named(char first, int i, const char* extension) {
  std::string name(1, first);
  name += Padded(i, 6);
  name += extension;
  return name;
}
std::string SmilName(int i) { return Named('s', i, ".smil"); }
std::string Mp3Name(int i) { return Named('a', i, ".mp3"); }
// The name both programs give section i's MP3 file ("Kapitel i" as title,
// the number as wide as the count of sections).
std::string NewMp3Name(int i, int sections) {
  std::string name = Padded(i, std::to_string(sections).size());
  name += "_Kapitel_";
  name += std::to_string(i);
  name += ".mp3";
  return name;
}

// A small MPEG audio file: frame headers and silence.
std::string Mp3Bytes() {
  std::string bytes(4096, '\0');
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 417) std::memcpy(&bytes[at], "\xFF\xFB\x90\x64", 4);
  return bytes;
}

std::string SmilText(int i) {
  const std::string n = std::to_string(i);
  const std::string mp3 = Mp3Name(i);
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE smil PUBLIC \"-//W3C//DTD SMIL 1.0//EN\" \"http://www.w3.org/TR/REC-smil/SMIL10.dtd\">\r\n"
      "<smil>\r\n<head>\r\n<meta name=\"dc:format\" content=\"Daisy 2.02\" />\r\n"
      "<meta name=\"title\" content=\"Kapitel " + n + "\" />\r\n"
      "<layout>\r\n<region id=\"txtView\" />\r\n</layout>\r\n</head>\r\n<body>\r\n<seq dur=\"5.000s\">\r\n";
  for (int part = 1; part <= 2; ++part) {
    const std::string id = n + "_" + std::to_string(part);
    text += "<par endsync=\"last\" id=\"par_" + id + "\">\r\n<text src=\"ncc.html#h" + n + "\" id=\"txt_" + id +
            "\" />\r\n<audio src=\"" + mp3 + "\" clip-begin=\"npt=" + std::to_string(2 * part - 2) +
            ".000s\" clip-end=\"npt=" + std::to_string(2 * part) + ".000s\" id=\"aud_" + id + "\" />\r\n</par>\r\n";
  }
  text += "</seq>\r\n</body>\r\n</smil>\r\n";
  return text;
}

std::string NccText(int sections) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n"
      "<meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\" />\r\n"
      "<title>Bench</title>\r\n<meta name=\"dc:format\" content=\"Daisy 2.02\" />\r\n"
      "<meta name=\"ncc:tocItems\" content=\"" + std::to_string(sections) + "\" />\r\n</head>\r\n<body>\r\n";
  for (int i = 1; i <= sections; ++i) {
    const std::string n = std::to_string(i);
    text += "<h1 id=\"h" + n + "\"><a href=\"" + SmilName(i) + "#par_" + n + "_1\">Kapitel " + n + "</a></h1>\r\n";
  }
  text += "</body>\r\n</html>\r\n";
  return text;
}

// One SMIL file of note bodies, each playing a second of one section's
// recording: every rename rewrites it.
std::string NotesText(int sections) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<smil>\r\n<head>\r\n"
      "<meta name=\"dc:format\" content=\"Daisy 2.02\" />\r\n</head>\r\n<body>\r\n<seq>\r\n";
  for (int i = 1; i <= sections; ++i) {
    const std::string n = std::to_string(i);
    text += "<par endsync=\"last\" id=\"note_" + n + "\">\r\n<text src=\"ncc.html#h" + n + "\" id=\"nt_" + n +
            "\" />\r\n<audio src=\"" + Mp3Name(i) + "\" clip-begin=\"npt=1.000s\" clip-end=\"npt=2.000s\" id=\"na_" +
            n + "\" />\r\n</par>\r\n";
  }
  return text + "</seq>\r\n</body>\r\n</smil>\r\n";
}

// The book's SMIL bytes, added up as MakeBook writes them.
std::size_t gSmilBytes = 0;

bool MakeBook(const fs::path& dir, int sections, bool notes = false) {
  std::error_code error;
  fs::remove_all(dir, error);
  if (!fs::create_directories(dir, error)) return false;
  const std::string mp3 = Mp3Bytes();
  gSmilBytes = 0;
  for (int i = 1; i <= sections; ++i) {
    const std::string smil = SmilText(i);
    gSmilBytes += smil.size();
    if (!WriteWholeFile((dir / SmilName(i)).string(), smil) || !WriteWholeFile((dir / Mp3Name(i)).string(), mp3))
      return false;
  }
  if (notes) {
    const std::string text = NotesText(sections);
    gSmilBytes += text.size();
    if (!WriteWholeFile((dir / "notes.smil").string(), text)) return false;
  }
  if (!WriteWholeFile((dir / "ncc.html").string(), NccText(sections))) return false;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  syncfs(fd);
  close(fd);
  return true;
}

bool Renamed(const fs::path& dir, int i, int sections) {
  return fs::exists(dir / NewMp3Name(i, sections)) && !fs::exists(dir / Mp3Name(i));
}

// Wall time of one run in seconds, or a negative value when it could not
// be started or did not end normally; `peakKb` gets the run's peak
// resident set.
double RunOnce(const std::string& program, const fs::path& ncc, long& peakKb) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = program;
  std::string arg1 = ncc.string();
  char* args[] = {arg0.data(), arg1.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1.0;
  }
  peakKb = usage.ru_maxrss;
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status)) return -1.0;
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
    const fs::path dir = fs::path(argv[2]) / "book";
    if (!MakeBook(dir, std::atoi(argv[3]))) return 1;
    std::printf("%s\n", (dir / "ncc.html").c_str());
    return 0;
  }
  const bool notes = argc == 6 && std::strcmp(argv[1], "--notes") == 0;
  if (notes) {
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: trelmo_run_bench [--notes] PROGRAM PLACE SECTIONS RUNS | --make PLACE SECTIONS\n");
    return 2;
  }
  const std::string program = argv[1];
  const fs::path dir = fs::path(argv[2]) / ("trelmo-run-" + std::to_string(getpid()));
  const int sections = std::atoi(argv[3]);
  const int runs = std::atoi(argv[4]);
  if (sections < 1 || runs < 1) return 2;

  std::vector<double> times;
  long peakKb = 0;
  std::uintmax_t journalBytes = 0;
  for (int run = 0; run < runs; ++run) {
    if (!MakeBook(dir, sections, notes)) {
      std::fprintf(stderr, "cannot write a book into %s\n", dir.c_str());
      return 1;
    }
    long runPeakKb = 0;
    const double seconds = RunOnce(program, dir / "ncc.html", runPeakKb);
    peakKb = std::max(peakKb, runPeakKb);
    std::error_code sizeError;
    journalBytes = fs::file_size(dir / "trelmo-journal.txt", sizeError);
    if (sizeError) journalBytes = 0;
    if (seconds < 0 || !Renamed(dir, 1, sections) || !Renamed(dir, sections, sections)) {
      std::fprintf(stderr, "%s did not rename the book's MP3 files (run %d)\n", program.c_str(), run + 1);
      std::error_code error;
      fs::remove_all(dir, error);
      return 1;
    }
    times.push_back(seconds);
  }
  std::error_code error;
  fs::remove_all(dir, error);

  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 == 1 ? times[times.size() / 2]
                                              : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("sections=%d runs=%d median_s=%.4f min_s=%.4f max_s=%.4f us_per_section=%.2f", sections, runs,
              median, times.front(), times.back(), median * 1e6 / sections);
  if (notes)
    std::printf(" smil_bytes=%zu journal_bytes=%ju peak_rss_kb=%ld", gSmilBytes, journalBytes, peakKb);
  std::printf("\n");
  return 0;
}
