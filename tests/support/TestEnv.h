// Small pieces of test environment: a fresh temporary current directory, an environment variable
// set for one test, and a pseudo-terminal whose master side the test holds to play a device.
#pragma once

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
// SlavePath() as its serial port. Every system call is checked (a failure throws).
class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    const std::string& SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }
    // Writes all bytes to the master (as the device sending them).
    void Write(const std::string& bytes) const;
    // Reads what the program has sent so far, without waiting.
    std::string ReadAvailable() const;
    // Reads until `bytes` have arrived in all (or the time-out in ms passes); returns them.
    std::string ReadAtLeast(size_t bytes, int timeoutMs) const;

  private:
    int m_master = -1;
    std::string m_slavePath;
};

}  // namespace testsupport
