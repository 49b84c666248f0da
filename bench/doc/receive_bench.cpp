// The line receiver over a pseudo-terminal: lines per second while a writer thread plays a device
// that sends without pause, and the allocations made per line (there should be none).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "NOVIKDoc.h"
#include "alloc_count.h"
#include "harness.h"
#include "v24.h"

namespace {

// The device: writes 64-character lines to the master side until told to stop.
class Device {
  public:
    ~Device() { Stop(); }
    const std::string& Slave() const { return pty_.slave; }

    void Start() {
        std::string line = "L0001=" + std::string(57, 'x') + "\r";  // 64 bytes
        std::string block;
        for (int i = 0; i < 64; ++i) block += line;
        writer_ = std::thread([this, block] {
            std::size_t at = 0;
            while (!stop_.load(std::memory_order_relaxed)) {
                pollfd p{pty_.master, POLLOUT, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                ssize_t n = ::write(pty_.master, block.data() + at, block.size() - at);
                if (n > 0) at = (at + static_cast<std::size_t>(n)) % block.size();
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (writer_.joinable()) writer_.join();
    }

  private:
    bench::Pty pty_{true};
    std::thread writer_;
    std::atomic<bool> stop_{false};
};

void BM_ReceiveLinesOverPty(benchmark::State& state) {
    Device device;
    bench::Com1 com1(device.Slave());
    auto doc = std::make_unique<CNOVIKDoc>();
    doc->m_dlgInterface.m_nPortIndex = 0;
    doc->StartLink();
    if (doc->m_hPort < 0) {
        state.SkipWithError("COM1 did not open");
        return;
    }
    doc->SetState(ST_RECEIVING);
    device.Start();

    std::int64_t lines = 0;
    allocs::Start();
    for (auto _ : state) {
        if (doc->ReceiveLines() != 1 || doc->GetState() != ST_RECEIVING) {
            state.SkipWithError("reception broke off");
            break;
        }
        ++lines;
        // Keep receiving into the same buffer, as a long reception does until it is full.
        if (doc->m_nPos > CNOVIKDoc::kBufferSize - 1000) doc->m_nPos = 0;
    }
    const std::uint64_t allocations = allocs::Stop().thisThread;
    device.Stop();

    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.counters["allocs/line"] =
        lines ? static_cast<double>(allocations) / static_cast<double>(lines) : 0.0;
    state.counters["allocs"] = static_cast<double>(allocations);
    doc.reset();
}
BENCHMARK(BM_ReceiveLinesOverPty)->UseRealTime()->MinTime(2.0);

}  // namespace
