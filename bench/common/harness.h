// What the benchmark programs share besides the allocation counter: a scratch folder, a child
// process and the CPU time it used, a pseudo-terminal and COM1 pointed at it, CPU clocks of this
// process, the median of a series, and the "figures key=value ..." line that bench/run reads.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// A fresh folder under the temporary directory, removed with everything in it at the end.
// enter: it is also the current directory meanwhile (no port choice file there: COM1).
class TempDir {
  public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_dir; }
    std::string File(const char* name) const { return (m_dir / name).string(); }

  private:
    std::filesystem::path m_dir, m_old;
};

// Starts argv[0] with argv and this process's environment; its standard output goes to
// stdoutFd when one is given. Ends this process when the program cannot be started.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd = -1);

// Waits for a child to end; its exit status (-1 when a signal ended it) and, when cpuSeconds is
// given, the CPU time it used in all (user + system).
int WaitChild(pid_t pid, double* cpuSeconds = nullptr);

// A pseudo-terminal in raw mode: this side plays the device, the slave path is for the reader.
struct Pty {
    explicit Pty(bool nonBlocking = false);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int master = -1;
    std::string slave;
};

// COM1 stands for port (a device path) while this lives.
class Com1 {
  public:
    explicit Com1(const std::string& port);
    ~Com1();
    Com1(const Com1&) = delete;
    Com1& operator=(const Com1&) = delete;
};

// CPU time used so far (user + system): by the calling thread, and by the whole process.
double ThreadCpuSeconds();
double ProcessCpuSeconds();

// The middle value (the upper one of an even count); 0 for none.
double Median(std::vector<double> values);

// One "figures key=value ..." line for bench/run: the pairs added, then Print.
class Figures {
  public:
    // value with that many digits after the point
    Figures& Add(const char* key, double value, int digits);
    Figures& Add(const char* key, long long value);
    // Prints the line (nothing when no pair was added) and starts a new one.
    void Print();

  private:
    std::string m_line;
};

}  // namespace bench
