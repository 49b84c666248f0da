// getline_bench: how fast V24GetLine takes lines from a pseudo-terminal, beside a plain
// reference reader (a bare read() loop splitting lines) on the same data, and how many read
// system calls the driver makes per line. Prints figures; asserts nothing.
//
//   bench_driver_getline [--trace] [lines] [rounds] [peer]
//   (defaults: 200000 lines of 40 characters, 5 rounds)
//
// peer: a program that reads the same lines from the slave path it is given, run once in the
// middle round (bench/perf/pyserial_reader.py: pyserial's read_until).
// --trace: each round also runs the driver with the serial trace on (into a file in /tmp), and
// the figures say what the trace costs per line: speed, the reading thread's CPU, the whole
// process's CPU (the trace's writer thread included), and how many records it had to drop.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "comm.h"
#include "harness.h"
#include "v24.h"

namespace {

constexpr int kLineLength = 40;
volatile unsigned g_sink;  // both readers hand each line to it, so no work is skipped

using bench::Pty;

// The device's side: all lines as fast as the pseudo-terminal takes them.
void Feed(int master, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const size_t n = std::min<size_t>(65536, data.size() - done);
        const ssize_t r = write(master, data.data() + done, n);
        if (r <= 0) {
            perror("write");
            exit(1);
        }
        done += static_cast<size_t>(r);
    }
}

struct Result {
    double seconds = 0;
    double cpuSeconds = 0;         // of the reading thread alone (user + system)
    double processCpuSeconds = 0;  // of the whole process, until the port (and trace) closed
    long lines = 0;
    uint64_t reads = 0;
    uint64_t emptyReads = 0;  // of those, the ones that found the queue empty
};

using bench::ProcessCpuSeconds;
using bench::ThreadCpuSeconds;

// The records a trace dropped, from its notes.
unsigned long long DroppedIn(const char* traceFile) {
    FILE* f = fopen(traceFile, "r");
    if (f == nullptr) return 0;
    unsigned long long total = 0;
    char line[8192];
    while (fgets(line, sizeof line, f) != nullptr)
        if (const char* at = strstr(line, "-- "); at != nullptr && strstr(at, "records dropped"))
            total += strtoull(at + 3, nullptr, 10);
    fclose(f);
    return total;
}

// traceFile: with the serial trace on, into that file.
Result RunDriver(const std::string& data, long lines, const char* traceFile = nullptr) {
    Pty pty;
    const bench::Com1 com1(pty.slave);
    if (traceFile != nullptr && V24SetTraceFile(traceFile) != 0) {
        perror(traceFile);
        exit(1);
    }
    const double process0 = ProcessCpuSeconds();
    const int h = V24Open("COM1", 1);
    if (h < 0) {
        fprintf(stderr, "V24Open: %d\n", h);
        exit(1);
    }
    V24SetParams(h, 19200, 7, 'O', 2);
    V24SetHandshake(h, 2);
    char buf[501];
    const uint64_t reads0 = comm::ReadCallCount();
    const uint64_t empty0 = comm::EmptyReadCount();
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.master, std::cref(data));
    Result r;
    while (r.lines < lines) {
        const int n = V24GetLine(h, buf, 500, '\r');
        if (n != kLineLength) {
            fprintf(stderr, "line %ld: %d characters\n", r.lines, n);
            exit(1);
        }
        g_sink = g_sink + static_cast<unsigned char>(buf[n - 1]);
        ++r.lines;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpuSeconds = ThreadCpuSeconds() - cpu0;
    r.reads = comm::ReadCallCount() - reads0;
    r.emptyReads = comm::EmptyReadCount() - empty0;
    feeder.join();
    V24Close(h);
    V24TraceStop();  // writes out what the trace still holds
    r.processCpuSeconds = ProcessCpuSeconds() - process0;
    return r;
}

// The device link's line settings: 19200 baud, 7 data bits, odd parity, 2 stop bits, XON/XOFF
// both ways. The tty layer handles every received character on its own when IXON is on (it
// looks for XON and XOFF), which costs the transport about half its speed on a pseudo-terminal;
// so the reference readers get exactly the same settings as the driver.
termios LinkTermios(int fd) {
    comm::Dcb d;
    d.BaudRate = 19200;
    d.ByteSize = 7;
    d.Parity = comm::ODDPARITY;
    d.StopBits = comm::TWOSTOPBITS;
    d.fParity = true;
    d.fOutX = true;
    d.fInX = true;
    termios current, t;
    tcgetattr(fd, &current);
    if (!comm::BuildTermios(d, current, &t)) exit(1);
    return t;
}

// The reference: the slave with the driver's settings, blocking read() of chunk bytes, lines
// split at CR.
Result RunReference(const std::string& data, long lines, size_t chunk) {
    Pty pty;
    const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const termios t = LinkTermios(fd);
    tcsetattr(fd, TCSANOW, &t);
    char buf[4096];
    if (chunk > sizeof buf) chunk = sizeof buf;
    char line[501];
    size_t len = 0;
    Result r;
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.master, std::cref(data));
    while (r.lines < lines) {
        const ssize_t n = read(fd, buf, chunk);
        ++r.reads;
        if (n <= 0) {
            perror("read");
            exit(1);
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\r') {
                line[len] = '\0';
                if (len != kLineLength) exit(1);
                g_sink = g_sink + static_cast<unsigned char>(line[len - 1]);
                ++r.lines;
                len = 0;
            } else if (len < 500) {
                line[len++] = buf[i];
            }
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpuSeconds = ThreadCpuSeconds() - cpu0;
    feeder.join();
    close(fd);
    return r;
}

// The peer: another program reads the lines from the slave. It says "ready" once the port is
// set up; the clock runs from then until it says it has read them all.
Result RunPeer(const char* program, const std::string& data, long lines) {
    Pty pty;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) exit(1);
    const pid_t pid = bench::Spawn(
        {program, pty.slave, std::to_string(lines), std::to_string(kLineLength)}, out[1]);
    close(out[1]);
    FILE* said = fdopen(out[0], "r");
    char word[64];
    Result r;
    if (!fgets(word, sizeof word, said) || strncmp(word, "ready", 5) != 0) exit(1);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.master, std::cref(data));
    const bool done = fgets(word, sizeof word, said) && strncmp(word, "done", 4) == 0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    feeder.join();
    fclose(said);
    if (!done || bench::WaitChild(pid) != 0) {
        fprintf(stderr, "%s failed\n", program);
        exit(1);
    }
    r.lines = lines;
    return r;
}

void Print(const char* name, const Result& r, size_t bytes) {
    const auto lines = static_cast<double>(r.lines);
    printf("%-22s %8.3f s %10.0f lines/s %8.2f MB/s", name, r.seconds, lines / r.seconds,
           static_cast<double>(bytes) / r.seconds / 1e6);
    if (r.cpuSeconds > 0) printf("  %6.3f us CPU/line", r.cpuSeconds * 1e6 / lines);
    if (r.reads)
        printf("  %7.4f reads/line  %6.1f bytes/read", static_cast<double>(r.reads) / lines,
               static_cast<double>(bytes) / static_cast<double>(r.reads));
    printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool traced = false;
    if (argc > 1 && strcmp(argv[1], "--trace") == 0) {
        traced = true;
        --argc;
        ++argv;
    }
    const long lines = argc > 1 ? atol(argv[1]) : 200000;
    const auto lineCount = static_cast<double>(lines);  // for the rates
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const char* peer = argc > 3 ? argv[3] : nullptr;
    char traceFile[] = "/tmp/novik-bench-trace-XXXXXX";
    if (traced) {
        const int fd = mkstemp(traceFile);
        if (fd < 0) {
            perror("mkstemp");
            return 1;
        }
        close(fd);
    }
    std::string data;
    data.reserve(static_cast<size_t>(lines) * (kLineLength + 1));
    for (long i = 0; i < lines; ++i) {
        char l[64];
        snprintf(l, sizeof l, "%08ld ABCDEFGHIJKLMNOPQRSTUVWXYZ 012%c\r", i % 100000000,
                 static_cast<char>('a' + i % 26));
        data += l;
    }
    printf("%ld lines of %d characters + CR (%zu bytes) over a pseudo-terminal, %d rounds\n", lines,
           kLineLength, data.size(), rounds);
    printf("every reader has the device link's settings: raw, 7O2, XON/XOFF both ways\n");
    std::vector<double> drv, ref512, ref4k;
    std::vector<double> ratio512, ratio4k;  // driver / reference speed, round by round
    std::vector<double> cpuRatio512;        // driver / reference reading-thread CPU per line
    std::vector<double> drvCpu, ref512Cpu;
    Result p;
    uint64_t driverReads = 0, driverEmptyReads = 0, bare512Reads = 0;
    // With the trace on, beside the same round's run with it off.
    std::vector<double> tracedSpeedRatio, tracedCpuExtra, tracedProcessCpuExtra, tracedLinesS;
    unsigned long long tracedDropped = 0;
    double traceBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        // Alternate the order, so that neither side always runs first.
        Result d, r512, r4k;
        if (i % 2 == 0) {
            d = RunDriver(data, lines);
            r512 = RunReference(data, lines, 512);
            r4k = RunReference(data, lines, 4096);
        } else {
            r4k = RunReference(data, lines, 4096);
            r512 = RunReference(data, lines, 512);
            d = RunDriver(data, lines);
        }
        Print("V24GetLine", d, data.size());
        if (traced) {
            const Result t = RunDriver(data, lines, traceFile);
            Print("V24GetLine, trace on", t, data.size());
            tracedLinesS.push_back(lineCount / t.seconds);
            tracedSpeedRatio.push_back(d.seconds / t.seconds);
            tracedCpuExtra.push_back((t.cpuSeconds - d.cpuSeconds) * 1e6 / lineCount);
            tracedProcessCpuExtra.push_back((t.processCpuSeconds - d.processCpuSeconds) * 1e6 /
                                            lineCount);
            tracedDropped += DroppedIn(traceFile);
            struct stat st {};
            if (stat(traceFile, &st) == 0) traceBytes = static_cast<double>(st.st_size);
        }
        Print("read() loop, 512 B", r512, data.size());
        Print("read() loop, 4096 B", r4k, data.size());
        if (peer && i == rounds / 2) {
            p = RunPeer(peer, data, lines);
            Print("peer", p, data.size());
        }
        driverReads += d.reads;
        driverEmptyReads += d.emptyReads;
        bare512Reads += r512.reads;
        drv.push_back(d.seconds);
        ref512.push_back(r512.seconds);
        ratio512.push_back(r512.seconds / d.seconds);
        ratio4k.push_back(r4k.seconds / d.seconds);
        ref4k.push_back(r4k.seconds);
        drvCpu.push_back(d.cpuSeconds);
        ref512Cpu.push_back(r512.cpuSeconds);
        cpuRatio512.push_back(d.cpuSeconds / r512.cpuSeconds);
    }
    const auto median = bench::Median;
    const double dm = median(drv), r512 = median(ref512), r4k = median(ref4k);
    printf(
        "median: V24GetLine %.0f lines/s (%.2f MB/s); read() loop 512 B %.0f lines/s: %.1f%%;"
        " read() loop 4096 B %.0f lines/s: %.1f%%\n",
        lineCount / dm, static_cast<double>(data.size()) / dm / 1e6, lineCount / r512,
        100.0 * r512 / dm, lineCount / r4k, 100.0 * r4k / dm);
    // One line of figures for scripts: lines per second, and the driver's reads over all rounds.
    // The ratios are taken round by round (each pair ran back to back), then their median: the
    // machine's speed drifts between rounds more than between the two runs of a pair.
    bench::Figures figures;
    figures.Add("driver_lines_s", lineCount / dm, 0)
        .Add("bare512_lines_s", lineCount / r512, 0)
        .Add("bare4096_lines_s", lineCount / r4k, 0)
        .Add("ratio_bare512", median(ratio512), 4)
        .Add("ratio_bare4096", median(ratio4k), 4);
    if (peer) figures.Add("peer_lines_s", lineCount / p.seconds, 0);
    // The reading thread's CPU time per line: the transport's speed does not hide it.
    figures.Add("driver_cpu_us_per_line", median(drvCpu) * 1e6 / lineCount, 4)
        .Add("bare512_cpu_us_per_line", median(ref512Cpu) * 1e6 / lineCount, 4)
        .Add("cpu_ratio_bare512", median(cpuRatio512), 4);
    // Reads that found the queue empty (the driver had caught up with the writer) come before a
    // wait; the others each brought data.
    const uint64_t dataReads = driverReads - driverEmptyReads;
    const double allBytes = static_cast<double>(data.size()) * rounds;
    figures.Add("driver_reads_per_line", static_cast<double>(driverReads) / (lineCount * rounds), 5)
        .Add("driver_bytes_per_read", allBytes / static_cast<double>(driverReads), 1)
        .Add("driver_empty_reads", static_cast<long long>(driverEmptyReads))
        .Add("driver_bytes_per_data_read", allBytes / static_cast<double>(dataReads), 1)
        .Add("bare512_bytes_per_read", allBytes / static_cast<double>(bare512Reads), 1);
    figures.Print();
    if (traced) {
        // The trace's cost per received line: the reading thread's extra CPU (the hooks), the
        // whole process's extra CPU (hooks and the writer thread), each the median of the
        // round-by-round differences to the run with the trace off.
        figures.Add("traced_lines_s", median(tracedLinesS), 0)
            .Add("ratio_traced", median(tracedSpeedRatio), 4)
            .Add("trace_cpu_us_per_line", median(tracedCpuExtra), 4)
            .Add("trace_process_cpu_us_per_line", median(tracedProcessCpuExtra), 4)
            .Add("trace_dropped", static_cast<long long>(tracedDropped))
            .Add("trace_bytes_per_line", traceBytes / lineCount, 1);
        figures.Print();
        unlink(traceFile);
    }
    return 0;
}
