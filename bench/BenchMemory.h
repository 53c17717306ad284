#pragma once
// The memory a piece of work adds at its peak, for the benchmarks that state
// it beside their time: the growth of the process's resident set above where
// it stood, at its highest (VmHWM, reset through /proc/self/clear_refs).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace qvt::bench {

inline long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// The resident set's growth above where it stood when made, at its highest.
// The heap's free memory goes back to the system first, so that what the
// work needs shows as resident memory.
class PeakMemory {
public:
    PeakMemory()
    {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = StatusKiB("VmRSS:");
    }
    double AddedMiB() const { return static_cast<double>(StatusKiB("VmHWM:") - start_) / 1024.0; }

private:
    long start_ = 0;
};

/// Runs `work` once, untimed, for the memory it adds at its peak
/// ("peak_MiB"), then once per timed iteration; states the input's size
/// ("input_MiB") and the bytes processed. Under RunKeepingFreedMemory, each timed
/// run, the floor's as much as the library's, finds its memory already
/// mapped: on a virtual machine first touching hundreds of megabytes costs
/// seconds, which would weigh on one side alone.
template <typename Work>
void Measure(benchmark::State& state, size_t bytes, Work work)
{
    double peak = 0;
    {
        PeakMemory memory;
        work();
        peak = memory.AddedMiB();
    }
    for (auto _ : state)
        work();
    state.counters["peak_MiB"] = peak;
    state.counters["input_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

/// The main() of a benchmark program that uses Measure: freed memory stays
/// with the process between runs (PeakMemory's malloc_trim still gives it
/// back before a measurement), then the benchmarks run.
inline int RunKeepingFreedMemory(int argc, char** argv)
{
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace qvt::bench
