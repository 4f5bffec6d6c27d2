// Float layout speed: a page of 500 floated thumbnails, each with a caption
// and a paragraph of words beside it, laid out at 1x, 10x and 100x (the time
// per thumbnail must stay flat: at 100x within 1.3 times that at 1x). The
// counters give nanoseconds per thumbnail. Text runs are placed as word
// items; the steps of modules still to come are the layout tests' doubles.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "de_float.h"
#include "le_fixture.h"

namespace {

void LayThumbnails(benchmark::State& state) {
  const int scale = int(state.range(0));
  const int thumbnails = 500 * scale;
  for (auto _ : state) {
    auto owned = std::make_unique<layouttest::Layout>();
    layouttest::Layout& l = *owned;
    DeStyle* thumb = l.Style("display:block;float:left;width:40px;border:1px solid black");
    DeStyle* caption = l.Style("display:block");
    for (int t = 0; t < thumbnails; ++t) {
      XMLNode* e = l.Element("div");
      deFloatOnElementStart(e, &l.ctx, &l.li);
      deFloatAdd(l.ctx.memory, e, thumb, &l.li);
      deFloats(&l.li)->state = 1;
      DeLayoutItem* box = nullptr;
      l.Open(e, thumb, &box);
      l.Item("img", 40, 30);
      XMLNode* c = l.Element("p");
      c->parent = e;
      l.Open(c, caption, nullptr);
      l.Item("caption", 36, 8);
      l.Close(c, caption, nullptr);
      l.Close(e, thumb, box);
      XMLNode* p = l.Element("p");
      deFloatOnElementStart(p, &l.ctx, &l.li);
      for (int w = 0; w < 30; ++w) l.Item("word", 20 + w % 7, 10);
      l.Break();
    }
    deFloatEndOfLayout(&l.ctx, &l.li);
    l.Finish();
    benchmark::DoNotOptimize(l.li.lineTop);
    state.PauseTiming();  // freeing the page is not layout
    owned.reset();
    state.ResumeTiming();
  }
  state.counters["ns_per_thumbnail"] =
      benchmark::Counter(double(state.iterations()) * thumbnails, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayThumbnails)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
