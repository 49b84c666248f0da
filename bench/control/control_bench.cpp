// What one tick of the transfer control costs, and how long a whole GET DATA of a ZUN-48
// (5800 lines) takes when the device sends as fast as the pseudo-terminal takes it: plain, and
// beside it with the reception backed up and with the serial trace on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Backups.h"
#include "harness.h"
#include "program.h"
#include "resource.h"
#include "v24.h"
#include "zun_sim.h"

namespace {

using bench::Program;

// A fresh current directory (no port choice file: COM1), with COM1 standing for port.
struct Place {
    explicit Place(const std::string& port) : com1(port) {}
    bench::TempDir dir{true};
    bench::Com1 com1;
};

void BM_TickIdle(benchmark::State& state) {
    Place place("/nonexistent/novik-bench-port");
    Program p;
    p.doc->SetState(ST_IDLE);
    for (auto _ : state) p.Tick();
}
BENCHMARK(BM_TickIdle);

// A tick of the search that only counts (most of its 400 ticks).
void BM_TickSearchCounting(benchmark::State& state) {
    Place place("/nonexistent/novik-bench-port");
    Program p;
    for (auto _ : state) {
        p.view->m_nTick = 10;
        p.Tick();
    }
}
BENCHMARK(BM_TickSearchCounting);

void BM_DrawProgress(benchmark::State& state) {
    Place place("/nonexistent/novik-bench-port");
    Program p;
    p.view->m_nExpectedCount = 5800;
    int n = 0;
    for (auto _ : state) p.view->DrawProgress(n++ % 5800);
}
BENCHMARK(BM_DrawProgress);

// A ZUN-48 on an unpaced simulator, identified by the program in place.
struct Identified {
    explicit Identified(benchmark::State& state) : place(Started(sim)) {
        for (int i = 0; i < 100; ++i) p.Tick();
        V24SetTimeout(p.doc->m_hPort, 200);  // the unanswered probe
        for (int i = 0; i < 1000 && p.doc->GetState() != ST_IDLE; ++i) p.Tick();
        V24SetTimeout(p.doc->m_hPort, 1000);
        ok = p.view->GetModel() == MODEL_LARGE;
        if (!ok) state.SkipWithError("ZUN-48 not identified");
    }
    static std::string Started(zunsim::Simulator& sim) {
        sim.start();
        return sim.slavePath();
    }
    // File New, then a GET DATA with one tick per line until the data are captured; false when
    // the dump came incomplete. ticks: counts the ticks.
    bool GetData(long& ticks) {
        p.view->OnCommand(res::ID_FILE_NEW);
        p.Tick();
        p.view->OnCommand(res::ID_GET_DATA);
        for (int i = 0; i < 20000 && p.doc->GetState() != ST_IDLE; ++i, ++ticks) p.Tick();
        return p.view->GetLineCount() == 5801;
    }
    zunsim::Simulator sim{Unpaced()};
    Place place;
    Program p;
    bool ok = false;

  private:
    static zunsim::Config Unpaced() {
        zunsim::Config config;
        config.model = zunsim::Model::Zun48;
        config.paced = false;
        return config;
    }
};

// A whole GET DATA of a ZUN-48: identification once, then per iteration File New, the request
// and one tick per line until the data are captured.
void BM_GetDataZun48(benchmark::State& state) {
    Identified d(state);
    if (!d.ok) return;
    long ticks = 0;
    for (auto _ : state)
        if (!d.GetData(ticks)) state.SkipWithError("incomplete dump");
    state.SetItemsProcessed(state.iterations() * 5800);
    state.counters["ticks"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetDataZun48)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same GET DATA in three variants: plain, with the reception backed up (into a scratch
// folder) and with the serial trace on (into a scratch file). Each iteration is a round of all
// three, in an order rotated from round to round. Figures: each variant's median time from the
// request to the data captured, and what backups and trace add to the process's CPU time (the
// trace's writer thread and its flush at the end included), the median of the differences to
// the same round's plain run, per reception and per received line, with their range.
void BM_GetDataZun48Variants(benchmark::State& state) {
    enum { kPlain, kBackups, kTrace, kVariants };
    Identified d(state);
    if (!d.ok) return;
    CBackups backups(d.place.dir.File("backups"));
    const std::string trace = d.place.dir.File("trace.txt");
    std::vector<double> ms[kVariants], backupMs, traceUs;
    long ticks = 0;
    int round = 0;
    for (auto _ : state) {
        double cpu[kVariants] = {};
        for (int k = 0; k < kVariants; ++k) {
            const int v = (round + k) % kVariants;
            if (v == kTrace && V24SetTraceFile(trace.c_str()) != 0) {
                state.SkipWithError("the trace did not start");
                return;
            }
            d.p.view->SetBackups(v == kBackups ? &backups : nullptr);
            const double cpu0 = bench::ProcessCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            if (!d.GetData(ticks)) state.SkipWithError("incomplete dump");
            ms[v].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            if (v == kTrace) V24TraceStop();
            cpu[v] = bench::ProcessCpuSeconds() - cpu0;
        }
        d.p.view->SetBackups(nullptr);
        backupMs.push_back((cpu[kBackups] - cpu[kPlain]) * 1e3);
        traceUs.push_back((cpu[kTrace] - cpu[kPlain]) * 1e6 / 5800);
        ++round;
    }
    state.counters["plain_ms"] = bench::Median(ms[kPlain]);
    state.counters["backups_ms"] = bench::Median(ms[kBackups]);
    state.counters["trace_ms"] = bench::Median(ms[kTrace]);
    state.counters["backup_cpu_ms"] = bench::Median(backupMs);
    state.counters["backup_cpu_ms_min"] = *std::min_element(backupMs.begin(), backupMs.end());
    state.counters["backup_cpu_ms_max"] = *std::max_element(backupMs.begin(), backupMs.end());
    state.counters["trace_cpu_us_per_line"] = bench::Median(traceUs);
    state.counters["trace_cpu_us_per_line_min"] = *std::min_element(traceUs.begin(), traceUs.end());
    state.counters["trace_cpu_us_per_line_max"] = *std::max_element(traceUs.begin(), traceUs.end());
    state.counters["rounds"] = round;
}
BENCHMARK(BM_GetDataZun48Variants)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
