// The scanner alone, over lines held in memory: time per line for each layout's scan.
#include "scanner.h"

#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
