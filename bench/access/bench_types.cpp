// Cost of one conversion: the integer scanners on the longest texts they
// accept, and the DATE / TIME_OF_DAY parsers and text forms.
#include "access/CANopenTypes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

namespace {

void BM_Unsigned32(benchmark::State& state)
{
    // The first three texts spell the same value, 2^32 - 1, in decimal, octal and hexadecimal; the
    // last has blanks on both sides of a short number.
    const char* texts[] = {"4294967295", "037777777777", "0xFFFFFFFF", "  42  "};
    SDO_t_UNSIGNED32 v = 0;
    for (auto _ : state) {
        for (const char* t : texts)
            benchmark::DoNotOptimize(CCANopenTypes::ascii2unsigned32(t, &v));
    }
    // One iteration converts all four texts, so the factor must follow the length of the array or
    // the rate per conversion is wrong.
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_Unsigned32);

void BM_Integer8(benchmark::State& state)
{
    // -128 and 127 are the ends of the signed 8-bit range; 0377 and 0xFF both spell 255, all eight
    // bits set.
    const char* texts[] = {"-128", "0377", "0xFF", "127"};
    SDO_t_INTEGER8 v = 0;
    for (auto _ : state) {
        for (const char* t : texts)
            benchmark::DoNotOptimize(CCANopenTypes::ascii2integer8(t, &v));
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_Integer8);

void BM_DateParse(benchmark::State& state)
{
    // Fixes the zone before the timed loop, so that local-time conversions do not depend on the
    // machine's setting; tzset makes the C library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    SDO_t_DATE d;
    for (auto _ : state)
        benchmark::DoNotOptimize(CCANopenTypes::ascii2date("06.05.2009 12:30:15.250", &d));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateParse);

void BM_TimeOfDayParse(benchmark::State& state)
{
    setenv("TZ", "UTC", 1);
    tzset();
    SDO_t_TIME_OF_DAY t;
    for (auto _ : state)
        benchmark::DoNotOptimize(CCANopenTypes::ascii2timeOfDay("2009-05-06 12:30:15.250", &t));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeOfDayParse);

void BM_DateText(benchmark::State& state)
{
    setenv("TZ", "UTC", 1);
    tzset();
    SDO_t_DATE d;
    // Parsed once outside the loop, so only the conversion back to text is timed.
    CCANopenTypes::ascii2date("06.05.2009 12:30:15.250", &d);
    QString text;
    for (auto _ : state)
        benchmark::DoNotOptimize(CCANopenTypes::date2ascii(d, text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateText);

}  // namespace

// Stands outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
