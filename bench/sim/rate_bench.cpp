// How fast the simulated device sends: paced (should be 19200 / 11 = 1745.45 characters a second
// however long the transfer) and unpaced (how fast a test can get a whole dump).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "zun_sim.h"

namespace {

// Opens the slave raw, sends the query, and reads `count` bytes; returns seconds taken from the
// query to the last byte, or a negative value when the device fell silent.
double timedRead(zunsim::Simulator& sim, const char* query, std::size_t count) {
    const int fd = ::open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const auto start = std::chrono::steady_clock::now();
    const std::string command = std::string(query) + "\r\n";
    if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
        ::close(fd);
        return -1;
    }
    std::size_t got = 0;
    char buf[4096];
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return got == count ? seconds : -1;
}

// Paced: the first `range(0)` characters of the ZUN-48's full dump.
void PacedRate(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        zunsim::Simulator sim;
        sim.start();
        seconds = timedRead(sim, "DA", count);
        state.SetIterationTime(seconds);
    }
    state.counters["chars_per_s"] = seconds > 0 ? static_cast<double>(count - 1) / seconds : 0;
    state.counters["nominal"] = 19200.0 / 11.0;
}
BENCHMARK(PacedRate)->Arg(1745)->Arg(8730)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// Unpaced: the whole ZUN-48 full dump, EOT line included.
void UnpacedDump(benchmark::State& state) {
    zunsim::Config config;
    config.paced = false;
    const std::size_t size = zunsim::dumpBytes(config, zunsim::Dump::All).size();
    double seconds = 0;
    for (auto _ : state) {
        zunsim::Simulator sim(config);
        sim.start();
        seconds = timedRead(sim, "DA", size);
        state.SetIterationTime(seconds);
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["bytes_per_s"] = seconds > 0 ? static_cast<double>(size) / seconds : 0;
}
BENCHMARK(UnpacedDump)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
