// Loading time against document size: the bytes/s figure should stay flat
// from 1 MB to 50 MB if the load is linear.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "html/HTMLParser.h"

namespace {

// A page of ordinary markup: tags with quoted attributes, text runs,
// comments and a script now and then.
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

}  // namespace

BENCHMARK_MAIN();
