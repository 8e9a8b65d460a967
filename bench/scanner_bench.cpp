// The scanner alone, over lines held in memory: time per line for each layout's scan.
#include "scanner.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <string>
#include <vector>

namespace {

std::vector<std::string> sample_lines()
{
    std::vector<std::string> lines;
    for (int i = 0; i < 1024; ++i)
        lines.push_back("3.4.3 " + std::to_string(1000 + i * 7919 % 2000000) +
                        " 1 35 36 158 264 1 20260512 " + std::to_string(20200101 + i) +
                        " 22811 Kni Dwa Mal Cha Bruvel" + std::to_string(i) +
                        ",drowned in a moat\n");
    return lines;
}

// Times `take` over the sample lines in turn, one line an iteration.
template <class Take>
void over_lines(benchmark::State& state, Take take)
{
    const auto lines = sample_lines();
    std::size_t i = 0;
    for (auto _ : state)
        take(std::string_view(lines[i++ & 1023]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void scan_log_line(benchmark::State& state)
{
    over_lines(state, [](std::string_view line) {
        scoreline::log_fields fields;
        scoreline::scan_log(line, fields);
        benchmark::DoNotOptimize(fields);
    });
}
BENCHMARK(scan_log_line);

void scan_record_line(benchmark::State& state)
{
    scoreline::record_fields fields;
    over_lines(state, [&](std::string_view line) {
        scoreline::scan_record(line, fields);
        benchmark::DoNotOptimize(fields);
    });
}
BENCHMARK(scan_record_line);

// What the output pass's check of a written line costs: both keys as it takes them, and the least
// any scan that reaches the tiekey must do: the two masks of the line's first 64 bytes and the walk
// to the tenth word, no value and no test of form.
void check_both_keys_line(benchmark::State& state)
{
    over_lines(state, [](std::string_view line) {
        scoreline::log_fields fields;
        benchmark::DoNotOptimize(scoreline::take_plain_log(line, fields));
        benchmark::DoNotOptimize(fields);
    });
}
BENCHMARK(check_both_keys_line);

#if defined(__SSE2__)
void check_floor_tenth_word(benchmark::State& state)
{
    over_lines(state, [](std::string_view line) {
        __m128i bytes[4];
        scoreline::load_window(line.data(), bytes);
        const std::uint64_t digit = scoreline::window_mask(bytes, scoreline::digit_bytes);
        const std::uint64_t blank = scoreline::window_mask(bytes, scoreline::blank_bytes);
        std::uint64_t starts = ~blank & ~(~blank << 1);
        for (int word = 1; word < 10; ++word)
            starts &= starts - 1;
        benchmark::DoNotOptimize(std::countr_zero(starts) + (digit & starts));
    });
}
BENCHMARK(check_floor_tenth_word);
#endif

}  // namespace

BENCHMARK_MAIN();
