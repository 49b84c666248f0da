// perf_bench: figures of the whole program path that the area benchmarks leave out. Prints
// "figures key=value ..." lines for bench/run, and asserts nothing.
//
//   bench_perf reception <novik-cli> [model [novik-cli options]]
//       A GET DATA through novik-cli against a simulated device sending at the real line rate
//       (19200 baud, 7O2: 1745 characters a second): wall time from the request reaching the
//       device to the end of novik-cli, and to the device's last byte, beside the wire time of
//       the bytes sent; and the CPU time novik-cli used in all. The options (--no-backup,
//       --trace FILE) go to novik-cli; its backups go where XDG_DATA_HOME says.
//   bench_perf lines <zun-sim>
//       The control tick receiving and sending lines against zun-sim: heap allocations per line
//       (every malloc and operator new of every thread of this process; the device runs
//       in its own process), and read system calls per line, both while the device sends as
//       fast as the pseudo-terminal goes and while it sends at the line rate with the tick on
//       its 10 ms cadence.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TickSchedule.h"
#include "alloc_count.h"
#include "comm.h"
#include "harness.h"
#include "program.h"
#include "resource.h"
#include "zun_sim.h"

namespace {

using bench::Program;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// zun-sim in a process of its own, so that its allocations and its CPU stay out of the figures.
class SimProcess {
  public:
    SimProcess(const std::string& program, bool paced) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) exit(1);
        std::vector<std::string> argv = {program, "--model", "ZUN-48"};
        if (!paced) argv.push_back("--unpaced");
        pid_ = bench::Spawn(argv, out[1]);
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256] = "";
        if (!fgets(line, sizeof line, f)) {
            fprintf(stderr, "zun-sim said nothing\n");
            exit(1);
        }
        fclose(f);
        slave_ = line;
        while (!slave_.empty() && (slave_.back() == '\n' || slave_.back() == '\r'))
            slave_.pop_back();
    }
    ~SimProcess() {
        kill(pid_, SIGTERM);
        bench::WaitChild(pid_);
    }
    const std::string& Slave() const { return slave_; }

  private:
    pid_t pid_;
    std::string slave_;
};

// Drives the tick until the device is identified and the program idle.
void Identify(Program& p) {
    if (!p.Identify()) {
        fprintf(stderr, "ZUN-48 not identified\n");
        exit(1);
    }
}

// Ticks on the 10 ms cadence of the hosts, by their schedule (tick::NextDeadline).
class Cadence {
  public:
    // Waits for the next tick's deadline, then runs it.
    void Tick(Program& p) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline_.time_since_epoch())
                .count();
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const auto started = Clock::now();
        p.Tick();
        deadline_ = tick::NextDeadline(deadline_, started, Clock::now(), kPeriod);
    }

  private:
    static constexpr auto kPeriod = std::chrono::milliseconds(10);
    Clock::time_point deadline_ = Clock::now() + kPeriod;
};

// ---- lines ----

int Lines(const std::string& zunSim) {
    bench::TempDir place(true);
    {
        // As fast as the pseudo-terminal goes: a whole GET DATA, then PUT DATA of what came.
        SimProcess sim(zunSim, false);
        bench::Com1 com1(sim.Slave());
        Program p;
        Identify(p);
        p.view->OnCommand(res::ID_GET_DATA);
        for (int i = 0; i < 100 && p.doc->GetState() != ST_RECEIVING; ++i) p.Tick();
        p.Tick();  // the first receiving tick (draws the status once)
        const int lines0 = p.view->GetLineCount();
        const std::uint64_t reads0 = comm::ReadCallCount();
        const std::uint64_t empty0 = comm::EmptyReadCount();
        const auto t0 = Clock::now();
        allocs::Start();
        for (int i = 0; i < 100000 && p.doc->GetState() == ST_RECEIVING; ++i) p.Tick();
        const std::uint64_t rxAllocs = allocs::Stop().allThreads;
        const double rxSeconds = Seconds(t0, Clock::now());
        const std::uint64_t rxReads = comm::ReadCallCount() - reads0;
        const std::uint64_t rxEmpty = comm::EmptyReadCount() - empty0;
        const int rxLines = p.view->GetLineCount() - lines0;
        // What the device sent (zun-sim's default seed), LF-free: the buffer's length is reset
        // when the reception ends.
        const auto rxBytes =
            static_cast<long>(zunsim::dumpBytes(zunsim::Config{}, zunsim::Dump::All).size());
        for (int i = 0; i < 100 && p.doc->GetState() != ST_IDLE; ++i) p.Tick();

        p.view->OnCommand(res::ID_PUT_DATA);
        for (int i = 0; i < 1000 && !p.view->m_bSending; ++i) p.Tick();
        for (int i = 0; i < 5; ++i) p.Tick();  // sending switched on, the first line out
        const int sent0 = p.view->GetLineCount();
        allocs::Start();
        for (int i = 0; i < 200000 && p.view->m_bSending; ++i) p.Tick();
        const std::uint64_t txAllocs = allocs::Stop().allThreads;
        const int txLines = p.view->GetLineCount() - sent0;
        printf(
            "full speed: %d lines received in %.3f s through the tick, %llu allocations, %llu "
            "reads (%.1f bytes a read); %d lines sent, %llu allocations\n",
            rxLines, rxSeconds, static_cast<unsigned long long>(rxAllocs),
            static_cast<unsigned long long>(rxReads),
            static_cast<double>(rxBytes) / static_cast<double>(rxReads), txLines,
            static_cast<unsigned long long>(txAllocs));
        bench::Figures()
            .Add("rx_lines", rxLines)
            .Add("rx_allocs_per_line", static_cast<double>(rxAllocs) / rxLines, 4)
            .Add("tx_lines", txLines)
            .Add("tx_allocs_per_line", static_cast<double>(txAllocs) / txLines, 4)
            .Add("rx_reads_per_line", static_cast<double>(rxReads) / rxLines, 4)
            .Add("rx_bytes_per_read", static_cast<double>(rxBytes) / static_cast<double>(rxReads),
                 1)
            .Add("rx_empty_reads", static_cast<long long>(rxEmpty))
            .Add("rx_bytes_per_data_read",
                 static_cast<double>(rxBytes) / static_cast<double>(rxReads - rxEmpty), 1)
            .Print();
        p.doc.reset();
    }
    {
        // At the line rate, the tick on its cadence: the first 10 s of a GET DATA.
        SimProcess sim(zunSim, true);
        bench::Com1 com1(sim.Slave());
        Program p;
        Identify(p);
        p.view->OnCommand(res::ID_GET_DATA);
        Cadence cadence;
        for (int i = 0; i < 100 && p.doc->GetState() != ST_RECEIVING; ++i) cadence.Tick(p);
        const int lines0 = p.view->GetLineCount();
        const long pos0 = p.doc->m_nPos;
        const std::uint64_t reads0 = comm::ReadCallCount();
        const std::uint64_t empty0 = comm::EmptyReadCount();
        const auto t0 = Clock::now();
        while (Seconds(t0, Clock::now()) < 10 && p.doc->GetState() == ST_RECEIVING) cadence.Tick(p);
        const std::uint64_t reads = comm::ReadCallCount() - reads0;
        const std::uint64_t empty = comm::EmptyReadCount() - empty0;
        const int lines = p.view->GetLineCount() - lines0;
        const long bytes = p.doc->m_nPos - pos0;
        printf("line rate: %d lines (%ld bytes) in 10 s, %llu reads (%.1f bytes a read)\n", lines,
               bytes, static_cast<unsigned long long>(reads),
               static_cast<double>(bytes) / static_cast<double>(reads));
        bench::Figures()
            .Add("paced_reads_per_line", static_cast<double>(reads) / lines, 3)
            .Add("paced_bytes_per_read", static_cast<double>(bytes) / static_cast<double>(reads), 1)
            .Add("paced_empty_reads_per_line", static_cast<double>(empty) / lines, 3)
            .Print();
        p.doc.reset();
    }
    return 0;
}

// ---- reception ----

// options: more of novik-cli's options (--no-backup, --trace FILE), given before the command.
int Reception(const std::string& cli, const std::string& modelName,
              const std::vector<std::string>& options) {
    bench::TempDir place(true);
    zunsim::Config config;
    config.model = modelName == "ZUN-9" ? zunsim::Model::Zun9 : zunsim::Model::Zun48;
    config.paced = true;
    const std::string dump = zunsim::dumpBytes(config, zunsim::Dump::All);
    const std::size_t bytes = dump.size();
    const auto lines = std::count(dump.begin(), dump.end(), '\r');
    zunsim::Simulator sim(config);
    sim.start();
    const std::string out = place.File("f.txt");
    std::vector<std::string> argv = {cli, "--device", sim.slavePath(), "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"get", "all", "-o", out});
    const auto tStart = Clock::now();
    const pid_t pid = bench::Spawn(argv);
    const auto hasDa = [](const zunsim::Record& r) {
        for (const auto& c : r.commands)
            if (c == "DA") return true;
        return false;
    };
    if (!sim.waitUntil(hasDa, zunsim::Millis(60000))) {
        fprintf(stderr, "no DA within 60 s\n");
        kill(pid, SIGTERM);
        return 1;
    }
    const auto tDa = Clock::now();
    const int before = sim.record().transfersSent;
    sim.waitUntil([&](const zunsim::Record& r) { return r.transfersSent > before && !r.sending; },
                  zunsim::Millis(600000));
    const auto tSent = Clock::now();
    double cpu = 0;  // novik-cli's, from its start to its end
    const int status = bench::WaitChild(pid, &cpu);
    const auto tEnd = Clock::now();
    const double wire = static_cast<double>(bytes) * 11.0 / 19200.0;
    const double program = Seconds(tDa, tEnd), device = Seconds(tDa, tSent);
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(out, ec);
    printf(
        "%s GET DATA at 19200 baud 7O2: %zu bytes, wire time %.3f s; identification %.3f s; "
        "DA to novik-cli's end %.3f s (x %.4f), DA to the device's last byte %.3f s (x %.4f); "
        "exit status %d, file %llu bytes; novik-cli used %.3f s of CPU\n",
        modelName.c_str(), bytes, wire, Seconds(tStart, tDa), program, program / wire, device,
        device / wire, status, static_cast<unsigned long long>(ec ? 0 : fileSize), cpu);
    bench::Figures()
        .Add("bytes", static_cast<long long>(bytes))
        .Add("lines", static_cast<long long>(lines))
        .Add("wire_s", wire, 3)
        .Add("program_s", program, 3)
        .Add("device_s", device, 3)
        .Add("program_ratio", program / wire, 5)
        .Add("device_ratio", device / wire, 5)
        .Add("tail_s", Seconds(tSent, tEnd), 3)
        .Add("exit", status)
        .Add("cli_cpu_s", cpu, 4)
        .Add("cli_cpu_us_per_line", cpu * 1e6 / static_cast<double>(lines), 3)
        .Print();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "lines" && argc > 2) return Lines(std::filesystem::absolute(argv[2]).string());
    if (what == "reception" && argc > 2)
        return Reception(std::filesystem::absolute(argv[2]).string(), argc > 3 ? argv[3] : "ZUN-48",
                         std::vector<std::string>(argv + std::min(argc, 4), argv + argc));
    fprintf(stderr,
            "usage: bench_perf lines <zun-sim> | reception <novik-cli> [ZUN-48|ZUN-9 "
            "[novik-cli options]]\n");
    return 1;
}
