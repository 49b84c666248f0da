// perf_bench: figures of the whole program path that the area benchmarks leave out. Prints
// "figures key=value ..." lines for bench/run, and asserts nothing.
//
//   bench_perf reception <novik-cli> [model]
//       A GET DATA through novik-cli against a simulated device sending at the real line rate
//       (19200 baud, 7O2: 1745 characters a second): wall time from the request reaching the
//       device to the end of novik-cli, and to the device's last byte, beside the wire time of
//       the bytes sent.
//   bench_perf lines <zun-sim>
//       The control tick receiving and sending lines against zun-sim: heap allocations per line
//       (every malloc and operator new of every thread of this process; the device runs
//       in its own process), and read system calls per line, both while the device sends as
//       fast as the pseudo-terminal goes and while it sends at the line rate with the tick on
//       its 10 ms cadence.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "alloc_count.h"
#include "comm.h"
#include "resource.h"
#include "v24.h"
#include "zun_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A fresh current directory (no port choice file: COM1).
struct TempDir {
    TempDir() {
        old = std::filesystem::current_path();
        std::string t = (std::filesystem::temp_directory_path() / "novik-perf-XXXXXX").string();
        if (!mkdtemp(t.data())) {
            perror("mkdtemp");
            exit(1);
        }
        dir = t;
        std::filesystem::current_path(dir);
    }
    ~TempDir() {
        std::filesystem::current_path(old);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path old, dir;
};

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        perror(args[0]);
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// zun-sim in a process of its own, so that its allocations and its CPU stay out of the figures.
class SimProcess {
  public:
    SimProcess(const std::string& program, bool paced) {
        int out[2];
        if (pipe(out) != 0) exit(1);
        std::vector<std::string> argv = {program, "--model", "ZUN-48"};
        if (!paced) argv.push_back("--unpaced");
        pid_ = Spawn(argv, out[1]);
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
        waitpid(pid_, nullptr, 0);
    }
    const std::string& Slave() const { return slave_; }

  private:
    pid_t pid_;
    std::string slave_;
};

// A host that draws nowhere and answers every box with OK.
class NullHost : public fw::Host, private fw::DrawContext {
  public:
    void SetTimer(fw::View&, unsigned, unsigned) override {}
    void KillTimer(fw::View&, unsigned) override {}
    fw::DrawContext& GetClientDC(fw::View&) override { return *this; }
    int MessageBox(std::string_view, const char*, unsigned) override { return fw::IDOK; }
    int RunDialog(fw::Dialog&) override { return fw::IDCANCEL; }

  private:
    fw::Rect GetClientRect() const override { return {0, 0, 500, 200}; }
    void FillSolidRect(const fw::Rect&, fw::Color) override {}
    void Draw3dRect(const fw::Rect&, fw::Color, fw::Color) override {}
    void TextOut(int, int, std::string_view) override {}
};

struct Program {
    NullHost host;
    std::unique_ptr<CNOVIKDoc> doc = std::make_unique<CNOVIKDoc>();
    std::unique_ptr<CNOVIKView> view;
    Program() {
        CNOVIKView::ResetModuleStateForTest();
        doc->SetHost(&host);
        doc->OnNewDocument();
        view = std::make_unique<CNOVIKView>(*doc, host);
    }
    void Tick() { view->OnTimer(res::TICK_TIMER_ID); }
    // Ticks until the device is identified and the program idle.
    void Identify() {
        for (int i = 0; i < 2000 && !(doc->GetState() == ST_IDLE && view->GetModel() != 0); ++i)
            Tick();
        if (view->GetModel() != MODEL_LARGE) {
            fprintf(stderr, "ZUN-48 not identified\n");
            exit(1);
        }
    }
};

// Ticks on the 10 ms cadence of the hosts (absolute deadlines, missed ticks dropped).
class Cadence {
  public:
    void Wait() {
        next_ += std::chrono::milliseconds(10);
        const auto now = Clock::now();
        if (next_ < now) next_ = now;
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(next_.time_since_epoch()).count();
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }

  private:
    Clock::time_point next_ = Clock::now();
};

// ---- lines ----

int Lines(const std::string& zunSim) {
    TempDir place;
    {
        // As fast as the pseudo-terminal goes: a whole GET DATA, then PUT DATA of what came.
        SimProcess sim(zunSim, false);
        setenv("NOVIK_COM1", sim.Slave().c_str(), 1);
        Program p;
        p.Identify();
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
        printf(
            "figures rx_lines=%d rx_allocs_per_line=%.4f tx_lines=%d tx_allocs_per_line=%.4f "
            "rx_reads_per_line=%.4f rx_bytes_per_read=%.1f rx_empty_reads=%llu "
            "rx_bytes_per_data_read=%.1f\n",
            rxLines, static_cast<double>(rxAllocs) / rxLines, txLines,
            static_cast<double>(txAllocs) / txLines, static_cast<double>(rxReads) / rxLines,
            static_cast<double>(rxBytes) / static_cast<double>(rxReads),
            static_cast<unsigned long long>(rxEmpty),
            static_cast<double>(rxBytes) / static_cast<double>(rxReads - rxEmpty));
        p.doc.reset();
    }
    {
        // At the line rate, the tick on its cadence: the first 10 s of a GET DATA.
        SimProcess sim(zunSim, true);
        setenv("NOVIK_COM1", sim.Slave().c_str(), 1);
        Program p;
        p.Identify();
        p.view->OnCommand(res::ID_GET_DATA);
        Cadence cadence;
        for (int i = 0; i < 100 && p.doc->GetState() != ST_RECEIVING; ++i) {
            cadence.Wait();
            p.Tick();
        }
        const int lines0 = p.view->GetLineCount();
        const long pos0 = p.doc->m_nPos;
        const std::uint64_t reads0 = comm::ReadCallCount();
        const std::uint64_t empty0 = comm::EmptyReadCount();
        const auto t0 = Clock::now();
        while (Seconds(t0, Clock::now()) < 10 && p.doc->GetState() == ST_RECEIVING) {
            cadence.Wait();
            p.Tick();
        }
        const std::uint64_t reads = comm::ReadCallCount() - reads0;
        const std::uint64_t empty = comm::EmptyReadCount() - empty0;
        const int lines = p.view->GetLineCount() - lines0;
        const long bytes = p.doc->m_nPos - pos0;
        printf("line rate: %d lines (%ld bytes) in 10 s, %llu reads (%.1f bytes a read)\n", lines,
               bytes, static_cast<unsigned long long>(reads),
               static_cast<double>(bytes) / static_cast<double>(reads));
        printf(
            "figures paced_reads_per_line=%.3f paced_bytes_per_read=%.1f "
            "paced_empty_reads_per_line=%.3f\n",
            static_cast<double>(reads) / lines,
            static_cast<double>(bytes) / static_cast<double>(reads),
            static_cast<double>(empty) / lines);
        p.doc.reset();
    }
    unsetenv("NOVIK_COM1");
    return 0;
}

// ---- reception ----

int Reception(const std::string& cli, const std::string& modelName) {
    TempDir place;
    zunsim::Config config;
    config.model = modelName == "ZUN-9" ? zunsim::Model::Zun9 : zunsim::Model::Zun48;
    config.paced = true;
    const std::size_t bytes = zunsim::dumpBytes(config, zunsim::Dump::All).size();
    zunsim::Simulator sim(config);
    sim.start();
    const std::string out = (place.dir / "f.txt").string();
    const auto tStart = Clock::now();
    const pid_t pid = Spawn({cli, "--device", sim.slavePath(), "-q", "get", "all", "-o", out});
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
    int status = 0;
    waitpid(pid, &status, 0);
    const auto tEnd = Clock::now();
    const double wire = static_cast<double>(bytes) * 11.0 / 19200.0;
    const double program = Seconds(tDa, tEnd), device = Seconds(tDa, tSent);
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(out, ec);
    printf(
        "%s GET DATA at 19200 baud 7O2: %zu bytes, wire time %.3f s; identification %.3f s; "
        "DA to novik-cli's end %.3f s (x %.4f), DA to the device's last byte %.3f s (x %.4f); "
        "exit status %d, file %llu bytes\n",
        modelName.c_str(), bytes, wire, Seconds(tStart, tDa), program, program / wire, device,
        device / wire, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
        static_cast<unsigned long long>(ec ? 0 : fileSize));
    printf(
        "figures bytes=%zu wire_s=%.3f program_s=%.3f device_s=%.3f program_ratio=%.5f "
        "device_ratio=%.5f tail_s=%.3f exit=%d\n",
        bytes, wire, program, device, program / wire, device / wire, Seconds(tSent, tEnd),
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "lines" && argc > 2) return Lines(std::filesystem::absolute(argv[2]).string());
    if (what == "reception" && argc > 2)
        return Reception(std::filesystem::absolute(argv[2]).string(),
                         argc > 3 ? argv[3] : "ZUN-48");
    fprintf(stderr, "usage: bench_perf lines <zun-sim> | reception <novik-cli> [ZUN-48|ZUN-9]\n");
    return 1;
}
