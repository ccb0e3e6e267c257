// Cost of formatting a typical record: measure, then format into a buffer of that size, as the log
// does; and the "C"-locale string form used for numbers in documents and file names.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/format.h"

namespace {

void BM_MeasureThenFormatRecord(benchmark::State& state) {
  const char16_t* format = u"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X";
  std::u16string buffer;
  for (auto _ : state) {
    const int n = platform::_scwprintf(format, u"Global\\Raster1", u"Global\\Meta1", 0x3u);
    buffer.resize(static_cast<size_t>(n) + 1);
    platform::_snwprintf_s(buffer.data(), buffer.size(), platform::_TRUNCATE, format,
                           u"Global\\Raster1", u"Global\\Meta1", 0x3u);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_MeasureThenFormatRecord);

void BM_FormatCIntegers(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string text = platform::FormatC(u"%4.4d %2.2d %2.2d", 2023, 4, 5);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FormatCIntegers);

void BM_FormatCFloat(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string text = platform::FormatC(u"%#.3f", 1234.5678);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FormatCFloat);

}  // namespace
