// Host throughput of the format engine against snprintf on the same texts.
// Both sides format into an 8-bit buffer; the engine takes every argument as
// a 64-bit slot and its %s takes a UTF-16 string.
#include "bench/format_text_bench.h"

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "print/format_text.h"

namespace {

constexpr long kIterations = 1000000;

double ProcessCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Runs Body kIterations times and returns the CPU nanoseconds per call. The
// summed lengths go to a volatile sink so no call can be dropped.
volatile uint64_t gSink = 0;

template <typename Body>
double NanosecondsPerCall(Body body) {
  uint64_t total = 0;
  const double start = ProcessCpuNanoseconds();
  for (long i = 0; i < kIterations; ++i) {
    total += static_cast<uint64_t>(body(i));
  }
  const double elapsed = ProcessCpuNanoseconds() - start;
  gSink = gSink + total;
  return elapsed / static_cast<double>(kIterations);
}

void Report(const char* format, double engine, double library) {
  printf("%-46s FormatText %8.1f ns/call  snprintf %8.1f ns/call  ratio %5.2f\n", format, engine, library,
         library > 0 ? engine / library : 0.0);
}

}  // namespace

void ReportFormatTextThroughput() {
  char out[128];
  const char16_t wideName[] = u"gauge";
  const char narrowName[] = "gauge";

  {
    const char* format = "%d";
    const double engine = NanosecondsPerCall([&](long i) {
      return FormatTextVariadic(out, sizeof(out), 0, format, static_cast<UINT64>(i - 500000));
    });
    const double library =
        NanosecondsPerCall([&](long i) { return snprintf(out, sizeof(out), format, static_cast<int>(i - 500000)); });
    Report(format, engine, library);
  }
  {
    const char* format = "%08X";
    const double engine =
        NanosecondsPerCall([&](long i) { return FormatTextVariadic(out, sizeof(out), 0, format, static_cast<UINT64>(i)); });
    const double library =
        NanosecondsPerCall([&](long i) { return snprintf(out, sizeof(out), format, static_cast<unsigned>(i)); });
    Report(format, engine, library);
  }
  {
    const char* format = "%-10s|";
    const double engine = NanosecondsPerCall(
        [&](long) { return FormatTextVariadic(out, sizeof(out), 0, format, static_cast<const void*>(wideName)); });
    const double library = NanosecondsPerCall([&](long) { return snprintf(out, sizeof(out), format, narrowName); });
    Report(format, engine, library);
  }
  {
    const char* format = "Limit is %d. Current Battery Charge is %d.";
    const double engine = NanosecondsPerCall([&](long i) {
      return FormatTextVariadic(out, sizeof(out), 0, format, UINT64{15}, static_cast<UINT64>(i % 101));
    });
    const double library = NanosecondsPerCall(
        [&](long i) { return snprintf(out, sizeof(out), format, 15, static_cast<int>(i % 101)); });
    Report(format, engine, library);
  }
}
