// End-to-end tests of the window program under Xvfb: the real `novik` with its simulator, driven
// by xdotool, watched through its NOVIK_TRACE lines and checked on screenshots of the root window.
// Every wait polls for a condition with a generous bound; nothing sleeps to synchronise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
constexpr Rgb kWhite{255, 255, 255}, kBlue{0, 0, 255}, kDark{20, 20, 20}, kLight{230, 230, 230};

// A screenshot of the whole virtual screen.
struct Shot {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    Rgb At(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return {-1, -1, -1};
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Shot Grab() {
    Shot s;
    FILE* f = popen("import -window root -depth 8 ppm:- 2>/dev/null", "r");
    if (!f) return s;
    int maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &s.w, &s.h, &maxval) == 3 && maxval == 255) {
        std::fgetc(f);  // the single blank after the header
        s.rgb.resize(static_cast<std::size_t>(s.w) * s.h * 3);
        if (std::fread(s.rgb.data(), 1, s.rgb.size(), f) != s.rgb.size()) s.w = s.h = 0;
    }
    pclose(f);
    return s;
}

std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

void Xdo(const std::string& args) {
    Shell("xdotool " + args + " 2>/dev/null");
}

// The window program in a directory of its own (its port choice file and profile live there),
// with its trace lines collected from stderr.
class Program {
  public:
    // files: name and content of files to put into the program's directory first.
    explicit Program(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& files = {}) {
        char tmpl[] = "/tmp/novik-gui-XXXXXX";
        m_dir = mkdtemp(tmpl);
        std::ofstream(m_dir / "ZUN.INI", std::ios::binary) << "COM1";
        for (const auto& [name, content] : files)
            std::ofstream(m_dir / name, std::ios::binary) << content;
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (chdir(m_dir.c_str()) != 0) _exit(127);
            setenv("NOVIK_TRACE", "1", 1);
            setenv("GSETTINGS_BACKEND", "memory", 1);
            setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
            setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(NOVIK_EXE)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(NOVIK_EXE, argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_reader = std::thread([this, fd = fds[0]] { Read(fd); });
    }

    ~Program() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGTERM);
            WaitExit(10s);
            if (!m_exited) {
                kill(m_pid, SIGKILL);
                WaitExit(10s);
            }
        }
        if (m_reader.joinable()) m_reader.join();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    const std::filesystem::path& Dir() const { return m_dir; }

    // The number of lines so far: a mark to wait for lines after.
    std::size_t Mark() {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }

    // Waits for a line that starts with "novik: " + prefix, from line `from` on; returns it.
    std::optional<std::string> WaitFor(const std::string& prefix, Clock::duration timeout,
                                       std::size_t from = 0) {
        const std::string want = "novik: " + prefix;
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        m_cv.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < m_lines.size(); ++i)
                if (m_lines[i].rfind(want, 0) == 0) {
                    found = m_lines[i].substr(7);
                    return true;
                }
            return m_eof;
        });
        return found;
    }

    // The last line that starts with prefix, or nothing.
    std::optional<std::string> Last(const std::string& prefix) {
        std::lock_guard lock(m_mutex);
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
            if (it->rfind("novik: " + prefix, 0) == 0) return it->substr(7);
        return std::nullopt;
    }

    std::string AllLines() {
        std::lock_guard lock(m_mutex);
        std::string all;
        for (const auto& l : m_lines) all += l + "\n";
        return all;
    }

    // The exit status, or -1 when the program is still running after the time-out.
    int WaitExit(Clock::duration timeout) {
        const auto end = Clock::now() + timeout;
        while (!m_exited) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() > end) return -1;
            std::unique_lock lock(m_mutex);  // wake on output, else poll the exit now and then
            m_cv.wait_for(lock, 50ms);
        }
        return m_status;
    }

  private:
    void Read(int fd) {
        std::string partial;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            partial.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::lock_guard lock(m_mutex);
                m_lines.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
                m_cv.notify_all();
            }
        }
        close(fd);
        std::lock_guard lock(m_mutex);
        m_eof = true;
        m_cv.notify_all();
    }

    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    bool m_eof = false;
};

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};
Box ParseBox(const std::string& line, std::size_t skipWords) {
    std::istringstream in(line);
    std::string word;
    for (std::size_t i = 0; i < skipWords; ++i) in >> word;
    Box b;
    in >> b.x >> b.y >> b.w >> b.h;
    return b;
}

// Polls screenshots until check(shot) holds or the time-out passes; returns the last shot.
template <class Check>
bool PollShots(Check check, Clock::duration timeout = 30s) {
    const auto end = Clock::now() + timeout;
    do {
        if (check(Grab())) return true;
    } while (Clock::now() < end);
    return false;
}

const std::string kToolsIdleLarge =
    "tools 57600=1 57601=1 57603=1 32772=0 32774=1 32780=1 32781=1 32784=1 32783=1 32776=1 "
    "32785=1";
const std::string kToolsIdleSmall =
    "tools 57600=1 57601=1 57603=1 32772=0 32774=1 32780=1 32781=1 32784=1 32783=0 32776=0 "
    "32785=1";
const std::string kToolsBusy =
    "tools 57600=1 57601=1 57603=1 32772=0 32774=0 32780=0 32781=0 32784=0 32783=0 32776=0 "
    "32785=0";
// During a transfer only File New acts on the buffer.
const std::string kToolsTransfer =
    "tools 57600=1 57601=0 57603=0 32772=0 32774=0 32780=0 32781=0 32784=0 32783=0 32776=0 "
    "32785=0";

// The dark pixels (the label's glyphs) in the view's top-right corner.
std::optional<Box> LabelInk(const Shot& s, const Box& view) {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int y = 0; y < 24; ++y)
        for (int x = 250; x < view.w; ++x) {
            const Rgb c = s.At(view.x + x, view.y + y);
            if (c.r + c.g + c.b < 300) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    if (x1 < 0) return std::nullopt;
    return Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// ---- Identification, the device label and the toolbar's states ----

struct ModelCase {
    const char* model;
    const char* label;
    const std::string* idleTools;
};

class Identify : public testing::TestWithParam<ModelCase> {};

TEST_P(Identify, ShowsTheLabelAndEnablesTheModelsCommands) {
    const ModelCase& c = GetParam();
    Program p({"--simulate", c.model});
    // Before a device is found, only the file commands are enabled.
    auto first = p.WaitFor("tools ", 30s);
    ASSERT_TRUE(first) << p.AllLines();
    EXPECT_EQ(*first, kToolsBusy);

    ASSERT_TRUE(p.WaitFor(std::string("label ") + c.label, 60s)) << p.AllLines();
    EXPECT_EQ(p.Last("tools "), *c.idleTools);
    const Box view = ParseBox(*p.Last("view "), 1);
    ASSERT_EQ(view.w, 500) << "the view spans the 500 pixel window";

    // The label's glyphs begin at (350, 3) (after the leading blank for the ZUN-9) and stay
    // within one text row.
    std::optional<Box> ink;
    ASSERT_TRUE(PollShots([&](const Shot& s) { return (ink = LabelInk(s, view)).has_value(); }))
        << "no label drawn";
    EXPECT_GE(ink->x, 350);
    EXPECT_LE(ink->x, 358);
    EXPECT_GE(ink->y, 3);
    EXPECT_LE(ink->y + ink->h, 3 + 18);
    EXPECT_GT(ink->w, 60) << "a label of some 13 characters";
}

INSTANTIATE_TEST_SUITE_P(Models, Identify,
                         testing::Values(ModelCase{"ZUN-48", "ZUN-48 on COM1", &kToolsIdleLarge},
                                         ModelCase{"ZUN-9", " ZUN-9 on COM1", &kToolsIdleSmall}));

// ---- GET DATA by its toolbar button: the progress bar; Ctrl+N resets ----

// Checks the progress display at the view's origin; the bar's width in pixels, or -1 with the
// reason in why when the picture is wrong.
int ProgressWidth(const Shot& s, const Box& v, std::string& why) {
    auto at = [&](int x, int y) { return s.At(v.x + x, v.y + y); };
    for (int x = 108; x <= 450; ++x)
        if (at(x, 63) != kDark) return why = "top edge at x " + std::to_string(x), -1;
    for (int y = 63; y <= 75; ++y)
        if (at(108, y) != kDark) return why = "left edge at y " + std::to_string(y), -1;
    for (int y = 63; y <= 76; ++y)
        if (at(451, y) != kLight) return why = "right edge at y " + std::to_string(y), -1;
    for (int x = 108; x <= 451; ++x)
        if (at(x, 76) != kLight) return why = "bottom edge at x " + std::to_string(x), -1;
    // The bar fills the track from x 110; the rest of the track up to x 449 is white.
    int w = 0;
    while (w < 340 && at(110 + w, 70) == kBlue) ++w;
    for (int x = 110 + w; x < 450; ++x)
        if (at(x, 70) != kWhite) return why = "track at x " + std::to_string(x), -1;
    for (int y = 65; y < 75; ++y)
        for (int x = 110; x < 450; ++x)
            if (at(x, y) != at(x, 70))
                return why = "bar not uniform at " + std::to_string(x) + "," + std::to_string(y),
                       -1;
    return w;
}

TEST(GetData, GetDataProgressAndReset) {
    Program p({"--simulate", "ZUN-48"});
    ASSERT_TRUE(p.WaitFor("label ZUN-48 on COM1", 60s)) << p.AllLines();
    const Box view = ParseBox(*p.Last("view "), 1);
    const auto tool = p.Last("tool 32774 ");
    ASSERT_TRUE(tool);
    const Box button = ParseBox(*tool, 2);

    std::size_t mark = p.Mark();
    Xdo("mousemove " + std::to_string(button.x + button.w / 2) + " " +
        std::to_string(button.y + button.h / 2) + " click 1");
    ASSERT_TRUE(p.WaitFor("status Receiving data from ZUN !", 30s, mark)) << p.AllLines();
    EXPECT_TRUE(p.WaitFor(kToolsTransfer, 10s, mark))
        << "every command but File New off while receiving";

    std::string why;
    int width = 0;
    const bool drawn = PollShots(
        [&](const Shot& s) {
            width = ProgressWidth(s, view, why);
            return width >= 2;
        },
        60s);
    ASSERT_TRUE(drawn) << "progress display: " << why;
    EXPECT_LT(width, 340) << "a whole dump takes minutes";

    // Ctrl+N abandons the reception: the area is cleared, the label drawn again, and the large
    // model's idle commands come back.
    mark = p.Mark();
    Xdo("mousemove " + std::to_string(view.x + view.w / 2) + " " +
        std::to_string(view.y + view.h / 2));
    Xdo("key ctrl+n");
    ASSERT_TRUE(p.WaitFor(kToolsIdleLarge, 30s, mark)) << p.AllLines();
    const bool cleared = PollShots([&](const Shot& s) {
        for (int y = 20; y < 80; ++y)
            for (int x = 0; x < 460; ++x)
                if (s.At(view.x + x, view.y + y) != kWhite) return false;
        return LabelInk(s, view).has_value();
    });
    EXPECT_TRUE(cleared) << "after Ctrl+N only the label remains";
}

// ---- Backups of received data ----

TEST(Backups, TheStatusBarNamesTheBackupTheReceptionLeft) {
    Program p({"--simulate", "ZUN-48"});
    ASSERT_TRUE(p.WaitFor("label ZUN-48 on COM1", 60s)) << p.AllLines();
    // ACTUAL INSTURMENT: 33 lines, a second at the device's rate.
    const auto tool = p.Last("tool 32784 ");
    ASSERT_TRUE(tool);
    const Box button = ParseBox(*tool, 2);
    std::size_t mark = p.Mark();
    Xdo("mousemove " + std::to_string(button.x + button.w / 2) + " " +
        std::to_string(button.y + button.h / 2) + " click 1");
    ASSERT_TRUE(p.WaitFor("message ZUN-Data are captured", 60s, mark)) << p.AllLines();

    // Written before the message showed.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(p.Dir() / "data/novik/backups"))
        names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    const std::string shape = "####-##-##_######_ZUN-48_instrument.txt";
    bool fits = names[0].size() == shape.size();
    for (std::size_t i = 0; fits && i < shape.size(); ++i)
        fits = shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(names[0][i])) != 0
                               : names[0][i] == shape[i];
    EXPECT_TRUE(fits) << names[0];
    // The status bar names it, while the message is still open.
    bool named = false;
    while (!named) {
        const auto line = p.WaitFor("port ", 30s, mark);
        if (!line) break;
        mark = p.Mark();
        named = p.Last("port ")->find("Backup: " + names[0]) != std::string::npos;
    }
    EXPECT_TRUE(named) << p.AllLines();
}

// ---- The interface dialog's length check ----

TEST(Interface, InterfaceLengthWarning) {
    Program p({"--simulate", "ZUN-48"});
    ASSERT_TRUE(p.WaitFor("view ", 30s)) << p.AllLines();
    const Box view = ParseBox(*p.Last("view "), 1);
    Xdo("mousemove " + std::to_string(view.x + view.w / 2) + " " +
        std::to_string(view.y + view.h / 2));
    // Adjustment > Interface by keyboard: F10 opens the menu bar, Right the second menu.
    std::size_t mark = p.Mark();
    bool open = false;
    for (int attempt = 0; attempt < 5 && !open; ++attempt) {
        Xdo("key --delay 150 F10 Right Down Return");
        open = p.WaitFor("dialog 130", 5s, mark).has_value();
        if (!open) Xdo("key --delay 100 Escape Escape Escape");
    }
    ASSERT_TRUE(open) << p.AllLines();

    mark = p.Mark();
    Xdo("key ctrl+a");
    Xdo("type COM10");
    Xdo("key Return");
    ASSERT_TRUE(p.WaitFor("message Geben Sie bitte nicht mehr als 4 Zeichen ein.", 30s, mark))
        << p.AllLines();
    Xdo("key Return");
    ASSERT_TRUE(p.WaitFor("message-closed", 30s, mark));
    // The dialog stays open; Cancel closes it and the port choice stays as it was.
    mark = p.Mark();
    Xdo("key Escape");
    ASSERT_TRUE(p.WaitFor("dialog-closed", 30s, mark)) << p.AllLines();
    std::ifstream ini(p.Dir() / "ZUN.INI", std::ios::binary);
    std::string held((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held, "COM1");
}

// ---- A data file that cannot be loaded ends the program without a window ----

struct BadFile {
    const char* name;
    const char* content;  // nullptr: the file does not exist
};

class BadFileOnCommandLine : public testing::TestWithParam<BadFile> {};

TEST_P(BadFileOnCommandLine, EndsAfterTheMessageWithoutAWindow) {
    const BadFile& c = GetParam();
    std::vector<std::pair<std::string, std::string>> files;
    if (c.content) files.emplace_back(c.name, c.content);
    Program p({c.name}, files);
    ASSERT_TRUE(p.WaitFor("message ", 30s)) << p.AllLines();
    EXPECT_EQ(Shell("xdotool search --onlyvisible --name ZUN-DATA-TRANSFER 2>/dev/null"), "");
    const std::string box = Shell("xdotool search --onlyvisible --name '^NOVIK$' 2>/dev/null");
    ASSERT_FALSE(box.empty());
    Xdo("windowfocus --sync " + box.substr(0, box.find('\n')));
    Xdo("key Return");
    EXPECT_NE(p.WaitExit(30s), 0) << p.AllLines();
    EXPECT_FALSE(p.Last("view ")) << "the main window was never shown";
    EXPECT_FALSE(p.Last("first-tick")) << "the view never ticked";
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileOnCommandLine,
                         testing::Values(BadFile{"missing.txt", nullptr},
                                         // No end-marker line: the file ends too early.
                                         BadFile{"cut.txt", "ZUN-48 DATA\r\nLINE 1\r\n"}));

}  // namespace
