// zun-sim: a ZUN-9 or ZUN-48 on a pseudo-terminal, for trying the program without a device.
//
// The first line of output is the device path to open (flushed at once). SIGUSR1 makes the device
// send all its data on its own, as if the user had started the transfer on the device. SIGHUP
// unplugs it: the device hangs up, and after --replug-after seconds it is plugged in again on a
// new pseudo-terminal, whose path is printed as a line of its own (and --link points to it).
// SIGINT and SIGTERM end it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Version.h"
#include "zun_sim.h"

namespace {

zunsim::Millis seconds(double s) {
    return zunsim::Millis(std::llround(s * 1000.0));
}

// "--fault NAME[=VALUE]"; returns an error text, empty when understood.
std::string applyFault(zunsim::Faults& f, const std::string& item) {
    const auto eq = item.find('=');
    const std::string name = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (name == "silent") {
        f.silent = true;
        return value.empty() ? "" : "silent takes no value";
    }
    if (name == "line-end") {
        static const std::map<std::string, zunsim::LineEnd> ends = {
            {"cr", zunsim::LineEnd::Cr},
            {"lf", zunsim::LineEnd::Lf},
            {"crlf", zunsim::LineEnd::CrLf},
            {"lfcr", zunsim::LineEnd::LfCr}};
        const auto it = ends.find(value);
        if (it == ends.end()) return "line-end takes cr, lf, crlf or lfcr";
        f.lineEnd = it->second;
        return "";
    }
    if (name == "other-answer") {
        // One line each time; "other-answer=" is an empty line.
        if (eq == std::string::npos) return "other-answer needs a line, as in other-answer=?";
        f.otherAnswer.push_back(value);
        return "";
    }
    static const std::map<std::string, int zunsim::Faults::*> counts = {
        {"stop-after", &zunsim::Faults::stopAfterLines},
        {"hang-up-after", &zunsim::Faults::hangUpAfterLines},
        {"garbage-every", &zunsim::Faults::garbageEvery},
        {"bit7-every", &zunsim::Faults::bit7Every},
        {"nul-every", &zunsim::Faults::nulEvery},
        {"long-line-every", &zunsim::Faults::longLineEvery},
        {"eot-in-line", &zunsim::Faults::eotInLine},
        {"xoff-after", &zunsim::Faults::xoffAfterLines},
        {"noise-every", &zunsim::Faults::noiseEvery},
    };
    static const std::map<std::string, zunsim::Millis zunsim::Faults::*> durations = {
        {"xoff-hold", &zunsim::Faults::xoffHold},
        {"answer-delay", &zunsim::Faults::answerDelay},
    };
    if (!counts.count(name) && !durations.count(name)) return "unknown fault: " + name;
    double number = 0;
    try {
        std::size_t used = 0;
        number = std::stod(value, &used);
        if (used != value.size() || !(number >= 0 && number <= 1e9)) {
            throw std::invalid_argument(value);
        }
    } catch (const std::exception&) {
        return name + " needs a number from 0 to 1e9, as in " + name + "=5";
    }
    if (const auto it = counts.find(name); it != counts.end()) {
        f.*(it->second) = static_cast<int>(number);
    } else {
        f.*(durations.at(name)) = seconds(number);
    }
    return "";
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Places a symlink to the device at `link`, replacing an older symlink but nothing else.
bool placeLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::cerr << "zun-sim: " << link << " exists and is not a symbolic link\n";
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        std::cerr << "zun-sim: cannot create " << link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

void removeLink(const std::string& link, const std::string& target) {
    char buf[512];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) ::unlink(link.c_str());
}

// What the command line asked for.
struct Options {
    std::string model;
    zunsim::Config config;
    bool unpaced = false;
    std::string link, logPath, linesPath;
    double spontaneousAfter = -1, resetTime = 3, initTime = 30, lineSilence = 10, replugAfter = 2;
    std::size_t dumpSize = 0;
    std::vector<std::string> faults;
};

void addOptions(CLI::App& app, Options& o) {
    app.set_version_flag("--version", std::string("zun-sim ") + host::kVersion);
    app.add_option("--model", o.model, "Device model")
        ->required()
        ->check(CLI::IsMember({"ZUN-48", "ZUN-9"}));
    app.add_option("--seed", o.config.seed, "Seed of the dump contents and serial number")
        ->capture_default_str();
    app.add_flag("--unpaced", o.unpaced, "Send as fast as possible instead of at 19200 baud (7O2)");
    app.add_option("--link", o.link, "Also place a symbolic link to the device path here");
    app.add_option("--log", o.logPath, "Write every received byte and every event to this file");
    app.add_option("--spontaneous-after", o.spontaneousAfter,
                   "Send all data on its own this many seconds after the start")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--reset-time", o.resetTime, "ZUN-9: seconds of silence after DU")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--init-time", o.initTime,
                   "ZUN-48: seconds of initialisation after the firmware image")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--line-silence", o.lineSilence,
                   "Seconds without a byte that end a reception after DE or a firmware image")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--replug-after", o.replugAfter,
                   "Seconds after SIGHUP until the device is plugged in again")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--dump-size", o.dumpSize,
                   "Every dump: exactly this many bytes before its EOT line")
        ->check(CLI::Range(std::size_t{13}, std::size_t{100'000'000}));
    app.add_option("--dump-lines", o.linesPath,
                   "Every dump: the lines of this file as they stand, then EOT")
        ->check(CLI::ExistingFile);
    app.add_option("--fault", o.faults,
                   "Fault on demand, repeatable: silent, stop-after=N, hang-up-after=N,\n"
                   "garbage-every=N, bit7-every=N, nul-every=N, long-line-every=N,\n"
                   "eot-in-line=N, noise-every=N, line-end=cr|lf|crlf|lfcr,\n"
                   "xoff-hold=SECONDS, xoff-after=N, answer-delay=SECONDS,\n"
                   "other-answer=LINE (the other model's query answered with LINE;\n"
                   "repeat it for more lines)");
}

// The device's configuration from the options; false after saying what is wrong.
bool configure(Options& o) {
    zunsim::Config& config = o.config;
    config.model = o.model == "ZUN-9" ? zunsim::Model::Zun9 : zunsim::Model::Zun48;
    config.paced = !o.unpaced;
    config.logPath = o.logPath;
    config.resetTime = seconds(o.resetTime);
    config.initTime = seconds(o.initTime);
    config.lineSilence = seconds(o.lineSilence);
    if (o.dumpSize > 0) config.dumpSize = o.dumpSize;
    for (const std::string& item : o.faults) {
        if (const std::string error = applyFault(config.faults, item); !error.empty()) {
            std::cerr << "zun-sim: --fault " << item << ": " << error << "\n";
            return false;
        }
    }
    try {
        if (!o.linesPath.empty()) config.dumpLines = readLines(o.linesPath);
        if (config.dumpSize) zunsim::dumpBytes(config, zunsim::Dump::All);  // size check
    } catch (const std::exception& e) {
        std::cerr << "zun-sim: " << e.what() << "\n";
        return false;
    }
    return true;
}

// The run: the device on its pseudo-terminal until SIGINT or SIGTERM, sending all its data on
// SIGUSR1 (and once after --spontaneous-after), unplugged by SIGHUP and plugged in again.
class Run {
  public:
    using Clock = std::chrono::steady_clock;

    Run(const Options& o, const sigset_t& signals)
        : m_opt(o), m_signals(signals), m_sim(o.config) {}

    int operator()() {
        try {
            m_sim.start();
        } catch (const std::exception& e) {
            std::cerr << "zun-sim: " << e.what() << "\n";
            return 1;
        }
        m_path = m_sim.slavePath();
        // The link first: whoever reads the first line may use the link at once.
        if (!m_opt.link.empty() && !placeLink(m_opt.link, m_path)) return 1;
        std::cout << m_path << std::endl;
        std::cerr << "zun-sim: " << m_opt.model << " on " << m_path
                  << (m_opt.unpaced ? ", unpaced" : "")
                  << "; SIGUSR1 sends all data, Ctrl-C ends\n";
        if (m_opt.spontaneousAfter >= 0)
            m_spontaneousAt = Clock::now() + seconds(m_opt.spontaneousAfter);
        const int status = loop();
        m_sim.stop();
        if (!m_opt.link.empty()) removeLink(m_opt.link, m_path);
        return status;
    }

  private:
    // Until a signal ends the run (0) or the device fails (1).
    int loop() {
        for (;;) {
            const int sig = waitForSignal();
            if (sig == SIGINT || sig == SIGTERM) return 0;
            if (sig == SIGUSR1) m_sim.sendSpontaneous(zunsim::Dump::All);
            if (sig == SIGHUP && !m_replugAt && !unplug()) return 1;
            if (m_spontaneousAt && Clock::now() >= *m_spontaneousAt) {
                m_spontaneousAt.reset();
                m_sim.sendSpontaneous(zunsim::Dump::All);
            }
            if (m_replugAt && Clock::now() >= *m_replugAt && !plugInAgain()) return 1;
            if (!m_replugAt && m_sim.waitForMode(zunsim::Mode::HungUp, zunsim::Millis(0))) {
                std::cerr << "zun-sim: hung up\n";
                return 0;
            }
        }
    }

    // The next signal, or 0 when it is time to look at the device and the clock again.
    int waitForSignal() {
        // Wake at least every 100 ms to notice a hang-up of the device itself.
        auto wait = std::chrono::milliseconds(100);
        for (const auto& at : {m_spontaneousAt, m_replugAt}) {
            if (!at) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now());
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
        timespec ts{static_cast<time_t>(wait.count() / 1000),
                    static_cast<long>(wait.count() % 1000) * 1'000'000};
        return sigtimedwait(&m_signals, nullptr, &ts);
    }

    bool unplug() {
        m_sim.hangUp();
        if (!m_sim.waitForMode(zunsim::Mode::HungUp, zunsim::Millis(5000))) {
            std::cerr << "zun-sim: the device did not hang up\n";
            return false;
        }
        if (!m_opt.link.empty()) removeLink(m_opt.link, m_path);
        std::cerr << "zun-sim: unplugged; plugged in again in " << m_opt.replugAfter << " s\n";
        m_replugAt = Clock::now() + seconds(m_opt.replugAfter);
        return true;
    }

    bool plugInAgain() {
        m_replugAt.reset();
        try {
            m_sim.plugIn();
        } catch (const std::exception& e) {
            std::cerr << "zun-sim: " << e.what() << "\n";
            return false;
        }
        m_path = m_sim.slavePath();
        if (!m_opt.link.empty() && !placeLink(m_opt.link, m_path)) return false;
        std::cout << m_path << std::endl;
        std::cerr << "zun-sim: plugged in again on " << m_path << "\n";
        return true;
    }

    const Options& m_opt;
    const sigset_t& m_signals;
    zunsim::Simulator m_sim;
    std::string m_path;
    std::optional<Clock::time_point> m_spontaneousAt;
    std::optional<Clock::time_point> m_replugAt;  // unplugged by SIGHUP until then
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "ZUN-9 / ZUN-48 device simulator on a pseudo-terminal.\n"
        "Prints the device path to open as its first line, then runs until SIGINT or\n"
        "SIGTERM. SIGUSR1 makes the device send all its data on its own. SIGHUP unplugs\n"
        "it and plugs it in again on a new device path, printed as another line.",
        "zun-sim"};
    Options options;
    addOptions(app, options);
    CLI11_PARSE(app, argc, argv);
    if (!configure(options)) return 2;

    // Signals are taken by sigtimedwait; blocked before the device thread starts so that the
    // thread inherits the mask and never takes one itself.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return Run(options, signals)();
}
