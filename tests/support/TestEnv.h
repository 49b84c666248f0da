// Small pieces of test environment: a fresh temporary current directory, an environment variable
// set for one test, and a pseudo-terminal whose master side the test holds to play a device.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Creates a fresh directory under the system's temporary directory and makes it the current
// directory; the destructor goes back and removes the directory with everything in it.
class TempCwd {
  public:
    TempCwd();
    ~TempCwd();
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;
    const std::string& Path() const { return m_path; }
    // Writes a file (raw bytes) into the directory.
    void WriteFile(const std::string& name, const std::string& bytes) const;

  private:
    std::string m_path;
    std::string m_previous;
};

// Sets (or, with nullopt, removes) an environment variable; the destructor restores it.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Points every port the program offers (the driver's names, COM1 to COM8) at a path in `dir`
// that does not exist, through NOVIK_COM<n>, so that no test reaches a serial port of the
// machine; a test plugs a device in by setting one of them again. The destructor restores them.
class NoMachinePorts {
  public:
    explicit NoMachinePorts(const std::string& dir);

  private:
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

// A pseudo-terminal pair: the test holds the master and plays the device; the program opens
// SlavePath() as its serial port. Every system call is checked (a failure throws). Reads wait
// for what they expect; their time-outs only stop a broken test.
class PtyPair {
  public:
    // packet: TIOCPKT on the master, so that the test sees when the slave's output is stopped by
    // an XOFF and started again (WaitFlow); reads take the data out of the packets.
    explicit PtyPair(bool packet = false);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    const std::string& SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }
    // Writes all bytes to the master (as the device sending them).
    void Write(const std::string& bytes) const;
    // Reads what the program has sent so far, without waiting.
    std::string ReadAvailable() const;
    // Reads until `bytes` have arrived in all, or nothing more came for timeoutMs; returns
    // everything read (more than `bytes` when more was there).
    std::string ReadAtLeast(size_t bytes, int timeoutMs) const;
    // Reads until what was read ends with `end` (a text the test has the program send last), or
    // nothing more came for timeoutMs; returns everything read.
    std::string ReadUntil(const std::string& end, int timeoutMs = 5000) const;
    // Packet mode: waits until the slave's output is stopped (or started), as the terminal
    // reports it. Data read meanwhile are kept for the next read.
    bool WaitFlow(bool stopped, int timeoutMs = 5000) const;
    // Closes the master: the pattern of a USB adapter being pulled.
    void Hangup();

  private:
    // One read from the master into `out` (packet headers taken off); false when nothing came.
    bool ReadOnce(std::string& out) const;
    // Reads until done(everything read) holds, or nothing more came for timeoutMs.
    std::string ReadUntilDone(const std::function<bool(const std::string&)>& done,
                              int timeoutMs) const;

    int m_master = -1;
    std::string m_slavePath;
    bool m_packet = false;
    // What a read took from the master that the test has not asked for yet, and the flow state
    // the last control packet reported: reading changes them, even through a const device.
    mutable std::string m_pending;
    mutable bool m_stopped = false;
};

}  // namespace testsupport
