// Document loads from memory, against libxml2's HTML parser on the same
// bytes and against a scan that only finds the angle brackets (the floor).
// Every figure is bytes of the UTF-8 input per second, whatever form the
// loader is handed, so that the rows of one input compare directly.
//
//   trelmo_bench [benchmark flags]            run the benchmarks
//   trelmo_bench --write-inputs DIR           write the generated inputs
//                                             (ncc.html, general.html) for
//                                             trelmo_load_once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "BenchInputs.h"
#include "html/HTMLParser.h"

namespace {

using trelmo::bench::FindBookNccFiles;

// An input in both forms: the file's bytes, and the UTF-16 text a string
// list makes of them (what SetText is handed).
struct TInput {
  std::string bytes;
  trelmo::String text;
};

constexpr int kNccHeadings = 100000;
constexpr std::size_t kGeneralBytes = 50u << 20;

using TMaker = std::function<std::string()>;

// Inputs are made on first use, so that a filtered run does not build
// 50 MB it never loads.
const TInput& Input(const std::string& name, const TMaker& make) {
  static std::map<std::string, std::unique_ptr<TInput>> made;
  auto& slot = made[name];
  if (!slot) {
    slot = std::make_unique<TInput>();
    slot->bytes = make();
    trelmo::TStringList list;
    list.LoadFromBytes(slot->bytes);
    slot->text = list.Text();
  }
  return *slot;
}

void SetBytes(benchmark::State& state, const TInput& input) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.bytes.size()));
  state.counters["MB"] = static_cast<double>(input.bytes.size()) / 1e6;
}

void RegisterInput(const std::string& name, const TMaker& make) {
  const auto get = [name, make]() -> const TInput& { return Input(name, make); };

  // The decoded text, as SetText takes it. Freeing is part of each load.
  benchmark::RegisterBenchmark(("load/" + name + "/settext").c_str(), [get](benchmark::State& state) {
    const TInput& input = get();
    for (auto _ : state) {
      auto doc = trelmo::bench::LoadText(input.text);
      benchmark::DoNotOptimize(doc->Tags().Count());
    }
    SetBytes(state, input);
  });

  // From the file's bytes through the string list, as LoadFromFile does
  // after reading.
  benchmark::RegisterBenchmark(("load/" + name + "/strings").c_str(), [get](benchmark::State& state) {
    const TInput& input = get();
    for (auto _ : state) {
      auto doc = trelmo::bench::LoadThroughStrings(input.bytes);
      benchmark::DoNotOptimize(doc->Tags().Count());
    }
    SetBytes(state, input);
  });

  benchmark::RegisterBenchmark(("load/" + name + "/libxml2_sax").c_str(), [get](benchmark::State& state) {
    const TInput& input = get();
    for (auto _ : state) benchmark::DoNotOptimize(trelmo::bench::LibxmlSaxParse(input.bytes));
    SetBytes(state, input);
  });

  benchmark::RegisterBenchmark(("load/" + name + "/libxml2_tree").c_str(), [get](benchmark::State& state) {
    const TInput& input = get();
    for (auto _ : state) {
      void* doc = trelmo::bench::LibxmlTreeParse(input.bytes);
      if (doc == nullptr) {
        state.SkipWithError("libxml2 built no document");
        break;
      }
      benchmark::DoNotOptimize(doc);
      trelmo::bench::FreeLibxmlTree(doc);
    }
    SetBytes(state, input);
  });

  benchmark::RegisterBenchmark(("load/" + name + "/memchr").c_str(), [get](benchmark::State& state) {
    const TInput& input = get();
    for (auto _ : state) benchmark::DoNotOptimize(trelmo::bench::ScanBrackets(input.bytes));
    SetBytes(state, input);
  });
}

// Loading time against document size: the bytes/s figure should stay flat
// from 1 MB to 50 MB if the load is linear.
trelmo::String MakeDocument(std::size_t bytes) {
  trelmo::String text = u"<!DOCTYPE html>\r\n<html><head><title>Bench</title></head><body>\r\n";
  text.reserve(bytes + 512);
  std::uint32_t n = 0;
  while (text.size() < bytes) {
    const trelmo::String number = trelmo::IntToStr(n);
    text += u"<h1 class=\"chapter\" id=\"c" + number + u"\"><a href=\"part" + number + u".smil#t\">Kapitel " + number +
            u"</a></h1>\r\n<p>Some text of the section, long enough to look like prose.</p>\r\n";
    if (n % 16 == 0) text += u"<!-- note " + number + u" -->\r\n<script>var a = '<b>' + " + number + u"; // x\r\n</script>\r\n";
    ++n;
  }
  text += u"</body></html>\r\n";
  return text;
}

void BM_LoadText(benchmark::State& state) {
  const trelmo::String text = MakeDocument(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto doc = std::make_unique<trelmo::THTMLObject>();
    doc->SetText(text);
    benchmark::DoNotOptimize(doc->Tags().Count());
    doc.reset();  // freeing is part of the cost
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_LoadText)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

int WriteInputs(const std::string& dir) {
  const bool ok = trelmo::bench::WriteWholeFile(dir + "/ncc.html", trelmo::bench::MakeNccInput(kNccHeadings)) &&
                  trelmo::bench::WriteWholeFile(dir + "/general.html", trelmo::bench::MakeGeneralInput(kGeneralBytes));
  if (!ok) std::fprintf(stderr, "cannot write the inputs into %s\n", dir.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0) return WriteInputs(argv[2]);

  RegisterInput("ncc10", [] { return trelmo::bench::MakeNccInput(kNccHeadings); });
  RegisterInput("general50", [] { return trelmo::bench::MakeGeneralInput(kGeneralBytes); });
  for (const std::string& path : FindBookNccFiles()) {
    // The book's folder names the input: .../books/<name>/ncc.html.
    const std::size_t end = path.rfind('/');
    const std::size_t start = path.rfind('/', end - 1);
    const std::string name = "book_" + path.substr(start + 1, end - start - 1);
    RegisterInput(name, [path] {
      std::string bytes;
      trelmo::bench::ReadWholeFile(path, bytes);
      return bytes;
    });
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
