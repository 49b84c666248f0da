// What one tick of the transfer control costs, and how long a whole GET DATA of a ZUN-48
// (5800 lines) takes when the device sends as fast as the pseudo-terminal takes it.
#include <benchmark/benchmark.h>

#include <string>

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

// A whole GET DATA of a ZUN-48: identification once, then per iteration File New, the request
// and one tick per line until the data are captured.
void BM_GetDataZun48(benchmark::State& state) {
    zunsim::Config config;
    config.model = zunsim::Model::Zun48;
    config.paced = false;
    zunsim::Simulator sim(config);
    sim.start();
    Place place(sim.slavePath());
    Program p;
    for (int i = 0; i < 100; ++i) p.Tick();
    V24SetTimeout(p.doc->m_hPort, 200);  // the unanswered probe
    for (int i = 0; i < 1000 && p.doc->GetState() != ST_IDLE; ++i) p.Tick();
    V24SetTimeout(p.doc->m_hPort, 1000);
    if (p.view->GetModel() != MODEL_LARGE) {
        state.SkipWithError("ZUN-48 not identified");
        return;
    }
    long ticks = 0;
    for (auto _ : state) {
        p.view->OnCommand(res::ID_FILE_NEW);
        p.Tick();
        p.view->OnCommand(res::ID_GET_DATA);
        for (int i = 0; i < 20000 && p.doc->GetState() != ST_IDLE; ++i, ++ticks) p.Tick();
        if (p.view->GetLineCount() != 5801) state.SkipWithError("incomplete dump");
    }
    state.SetItemsProcessed(state.iterations() * 5800);
    state.counters["ticks"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetDataZun48)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
