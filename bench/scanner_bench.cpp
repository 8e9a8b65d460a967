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

void scan_log_line(benchmark::State& state)
{
    const auto lines = sample_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        scoreline::log_fields fields;
        scoreline::scan_log(lines[i++ & 1023], fields);
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(scan_log_line);

void scan_record_line(benchmark::State& state)
{
    const auto lines = sample_lines();
    std::size_t i = 0;
    scoreline::record_fields fields;
    for (auto _ : state) {
        scoreline::scan_record(lines[i++ & 1023], fields);
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(scan_record_line);

// What the output pass's check of a written line costs: the score alone, as the check once took it,
// both keys as it takes them now, and the least any scan that reaches the tiekey must do: the two
// masks of the line's first 64 bytes and the walk to the tenth word, no value and no test of form.
void check_score_line(benchmark::State& state)
{
    const auto lines = sample_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        std::int32_t score = 0;
        benchmark::DoNotOptimize(scoreline::take_plain_score(lines[i++ & 1023], score));
        benchmark::DoNotOptimize(score);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(check_score_line);

void check_both_keys_line(benchmark::State& state)
{
    const auto lines = sample_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        scoreline::log_fields fields;
        benchmark::DoNotOptimize(scoreline::take_plain_log(lines[i++ & 1023], fields));
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(check_both_keys_line);

#if defined(__SSE2__)
void check_floor_tenth_word(benchmark::State& state)
{
    const auto lines = sample_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        __m128i bytes[4];
        scoreline::load_window(lines[i++ & 1023].data(), bytes);
        const std::uint64_t digit = scoreline::window_mask(bytes, scoreline::digit_bytes);
        const std::uint64_t blank = scoreline::window_mask(bytes, scoreline::blank_bytes);
        std::uint64_t starts = ~blank & ~(~blank << 1);
        for (int word = 1; word < 10; ++word)
            starts &= starts - 1;
        benchmark::DoNotOptimize(std::countr_zero(starts) + (digit & starts));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(check_floor_tenth_word);
#endif

}  // namespace

BENCHMARK_MAIN();
