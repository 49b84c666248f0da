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

#include "FakeLogin.h"
#include "TestEnv.h"
#include "Texts.h"
#include "root_watch.h"
#include "x11_close.h"
#include "zun_sim.h"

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
        const auto i = static_cast<std::size_t>((y * w + x) * 3);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Under Wayland (no X display) weston's screenshooter takes the picture, into a PNG file in the
// current directory.
bool OnWayland() {
    return std::getenv("WAYLAND_DISPLAY") && !std::getenv("DISPLAY");
}

Shot Grab() {
    Shot s;
    const char* cmd =
        OnWayland()
            ? "d=$(mktemp -d) && cd \"$d\" && weston-screenshooter >/dev/null 2>&1 && convert "
              "wayland-screenshot-*.png -depth 8 ppm:- 2>/dev/null; rm -rf \"$d\""
            : "import -window root -depth 8 ppm:- 2>/dev/null";
    FILE* f = popen(cmd, "r");
    if (!f) return s;
    int maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &s.w, &s.h, &maxval) == 3 && maxval == 255) {
        std::fgetc(f);  // the single blank after the header
        s.rgb.resize(static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h) * 3);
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

// The ids of the program's visible windows that carry its title, one a line.
std::string VisibleWindows() {
    return Shell("xdotool search --onlyvisible --name " + std::string(texts::kWindowTitle) +
                 " 2>/dev/null");
}

// The program's reports of a status line and of a message box that show `text`.
std::string StatusReport(std::string_view text) {
    return "status " + std::string(text);
}
std::string MessageReport(std::string_view text) {
    return "message " + std::string(text);
}

// Bytes of the serial line with their line ends shown.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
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
    pid_t Pid() const { return m_pid; }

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

    // Waits for a line that starts with "novik: " + prefix, from line `from` on; returns its
    // number, for lines that must come after it.
    std::optional<std::size_t> WaitIndex(const std::string& prefix, Clock::duration timeout,
                                         std::size_t from = 0) {
        const std::string want = "novik: " + prefix;
        std::unique_lock lock(m_mutex);
        std::optional<std::size_t> found;
        m_cv.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < m_lines.size(); ++i)
                if (m_lines[i].rfind(want, 0) == 0) {
                    found = i;
                    return true;
                }
            return m_eof;
        });
        return found;
    }

    // Waits for a line (without "novik: ") that `match` accepts, from line `from` on.
    template <class Match>
    std::optional<std::string> WaitUntil(Match match, Clock::duration timeout,
                                         std::size_t from = 0) {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        m_cv.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < m_lines.size(); ++i)
                if (m_lines[i].rfind("novik: ", 0) == 0 && match(m_lines[i].substr(7))) {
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

// The xdotool words for a click in the middle of b.
std::string Click(const Box& b) {
    return "mousemove " + std::to_string(b.x + b.w / 2) + " " + std::to_string(b.y + b.h / 2) +
           " click 1";
}

// Clicks the toolbar button of command `id` where the program last reported it, once it has
// (waiting up to `timeout`); false when it never did.
bool ClickTool(Program& p, unsigned id, Clock::duration timeout = 30s) {
    const std::string prefix = "tool " + std::to_string(id) + " ";
    if (!p.WaitFor(prefix, timeout)) return false;
    Xdo(Click(ParseBox(*p.Last(prefix), 2)));
    return true;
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
    EXPECT_EQ(view.h, 120);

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

    std::size_t mark = p.Mark();
    ASSERT_TRUE(ClickTool(p, 32774)) << p.AllLines();
    ASSERT_TRUE(p.WaitFor(StatusReport(texts::kReceiving), 30s, mark)) << p.AllLines();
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

// ---- The picture lasts: what passes over the window never erases it ----

// The parts of the view that the ticks draw: the status line at (10, 3), the device label at
// (350, 3) and the progress display around (108, 63, 452, 77).
struct Region {
    const char* name;
    int x, y, w, h;
};
constexpr Region kStatusLine{"status line", 0, 0, 345, 22};
constexpr Region kLabel{"label", 345, 0, 155, 22};

std::vector<Rgb> Pixels(const Shot& s, const Box& view, const Region& r) {
    std::vector<Rgb> out;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) out.push_back(s.At(view.x + x, view.y + y));
    return out;
}

// How many pixels of the region differ between two shots.
int Differ(const Shot& a, const Shot& b, const Box& view, const Region& r) {
    const auto pa = Pixels(a, view, r), pb = Pixels(b, view, r);
    int n = 0;
    for (std::size_t i = 0; i < pa.size(); ++i) n += pa[i] != pb[i];
    return n;
}

// The window program identified as a ZUN-48, its view found and the pointer parked on the view.
struct Identified {
    Program p{{"--simulate", "ZUN-48"}};
    Box view;
    Identified() {
        EXPECT_TRUE(p.WaitFor("label ZUN-48 on COM1", 60s)) << p.AllLines();
        if (auto v = p.Last("view ")) view = ParseBox(*v, 1);
        Park();
    }
    void Park() {
        Xdo("mousemove " + std::to_string(view.x + 200) + " " + std::to_string(view.y + 100));
    }
    Box Tool(unsigned id) {
        auto line = p.Last("tool " + std::to_string(id) + " ");
        return line ? ParseBox(*line, 2) : Box{};
    }
    // Starts GET DATA and waits until the bar shows some progress; returns the shot.
    Shot StartReception() {
        const std::size_t mark = p.Mark();
        EXPECT_TRUE(ClickTool(p, 32774)) << p.AllLines();
        EXPECT_TRUE(p.WaitFor(StatusReport(texts::kReceiving), 30s, mark)) << p.AllLines();
        Park();
        Shot shot;
        std::string why;
        EXPECT_TRUE(PollShots(
            [&](const Shot& s) {
                shot = s;
                return ProgressWidth(s, view, why) >= 1;
            },
            60s))
            << "progress display: " << why;
        return shot;
    }
};

// Waits until the label and the status line show exactly what `before` showed and the progress
// display is whole with a bar no shorter than before (it grows while the data come).
void ExpectPictureKept(const Shot& before, const Box& view, bool withBar, const char* after) {
    std::string why;
    const int widthBefore = withBar ? ProgressWidth(before, view, why) : 0;
    Shot last;
    const bool kept = PollShots(
        [&](const Shot& s) {
            last = s;
            if (Differ(before, s, view, kStatusLine) || Differ(before, s, view, kLabel))
                return false;
            return !withBar || ProgressWidth(s, view, why) >= widthBefore;
        },
        20s);
    EXPECT_TRUE(kept) << "after " << after << ": status line differs in "
                      << Differ(before, last, view, kStatusLine) << " pixels, label in "
                      << Differ(before, last, view, kLabel) << " pixels"
                      << (withBar ? ", progress display: " +
                                        std::to_string(ProgressWidth(last, view, why)) + " " + why
                                  : std::string());
}

// A toolbar button's tooltip opens below the button, over the label.
TEST(Picture, TooltipOverTheLabel) {
    Identified w;
    ASSERT_EQ(w.view.w, 500);
    const Shot before = Grab();
    ASSERT_TRUE(LabelInk(before, w.view)) << "no label drawn";
    const Box button = w.Tool(32783);  // WAIT FOR DATA, right above the label
    Xdo("mousemove " + std::to_string(button.x + button.w / 2) + " " +
        std::to_string(button.y + button.h / 2));
    Xdo("mousemove_relative 1 1");
    const bool shown =
        PollShots([&](const Shot& s) { return Differ(before, s, w.view, kLabel) > 20; }, 15s);
    ASSERT_TRUE(shown) << "no tooltip over the label";
    w.Park();
    ExpectPictureKept(before, w.view, false, "the tooltip");
}

// Menus dropped down over the status line and the progress bar while the data come.
TEST(Picture, MenusOverTheStatusLineAndTheBar) {
    Identified w;
    const Shot before = w.StartReception();
    // File, then "?" (the widest), each dropped down over the view's left half.
    Xdo("key --delay 300 F10");
    const bool open =
        PollShots([&](const Shot& s) { return Differ(before, s, w.view, kStatusLine) > 100; }, 15s);
    ASSERT_TRUE(open) << "no menu over the status line";
    Xdo("key --delay 300 Right Right");
    Xdo("key --delay 300 Escape Escape Escape");
    w.Park();
    ExpectPictureKept(before, w.view, true, "the menus");
}

// The window made smaller than the picture and large again.
TEST(Picture, Resize) {
    Identified w;
    const Shot before = w.StartReception();
    const std::string win = VisibleWindows();
    ASSERT_FALSE(win.empty());
    const std::string id = win.substr(0, win.find('\n'));
    Xdo("windowsize --sync " + id + " 200 120");
    const bool shrunk =
        PollShots([&](const Shot& s) { return Differ(before, s, w.view, kLabel) > 20; }, 15s);
    ASSERT_TRUE(shrunk) << "the window did not shrink";
    Xdo("windowsize --sync " + id + " 500 200");
    ExpectPictureKept(before, w.view, true, "the resize");

    // Cleared while small (Ctrl+N ends the reception and draws the label again): enlarged, the
    // window shows no trace of the bar that lay beyond the small one.
    Xdo("windowsize --sync " + id + " 200 120");
    const std::size_t mark = w.p.Mark();
    Xdo("key ctrl+n");
    ASSERT_TRUE(w.p.WaitFor(kToolsIdleLarge, 30s, mark)) << w.p.AllLines();
    Xdo("windowsize --sync " + id + " 500 200");
    const bool cleared = PollShots([&](const Shot& s) {
        for (int y = 22; y < 80; ++y)
            for (int x = 0; x < 460; ++x)
                if (s.At(w.view.x + x, w.view.y + y) != kWhite) return false;
        return LabelInk(s, w.view).has_value();
    });
    EXPECT_TRUE(cleared) << "the area beyond the small window was not cleared";
}

// The Save As dialog over the window, then cancelled. (During a transfer Save As is off: the
// dialog opens over the identified, idle window.)
TEST(Picture, SaveAsDialog) {
    Identified w;
    const Shot before = Grab();
    ASSERT_TRUE(LabelInk(before, w.view)) << "no label drawn";
    std::size_t mark = w.p.Mark();
    bool open = false;
    for (int attempt = 0; attempt < 5 && !open; ++attempt) {
        Xdo("key --delay 150 F10 Down Down Down Down Return");  // File > Save As..
        open = w.p.WaitFor("dialog file-save", 5s, mark).has_value();
        if (!open) Xdo("key --delay 100 Escape Escape Escape");
    }
    ASSERT_TRUE(open) << w.p.AllLines();
    // Wait until the dialog shows over the view, then cancel it.
    PollShots([&](const Shot& s) { return Differ(before, s, w.view, kLabel) > 100; }, 15s);
    mark = w.p.Mark();
    Xdo("key Escape");
    ASSERT_TRUE(w.p.WaitFor("dialog-closed", 30s, mark)) << w.p.AllLines();
    w.Park();
    ExpectPictureKept(before, w.view, false, "Save As");
}

// Answers the program's open message box with Return: the box is its visible window that is not
// the main window (a box's caption may be empty).
// The box is looked for until it shows (the trace line comes just before it opens).
bool AnswerBox(const Program& p, const std::string& key = "Return") {
    const auto end = Clock::now() + 15s;
    do {
        std::istringstream ids(Shell("xdotool search --onlyvisible --pid " +
                                     std::to_string(p.Pid()) + " 2>/dev/null"));
        std::string id;
        while (ids >> id) {
            if (Shell("xdotool getwindowname " + id + " 2>/dev/null").find(texts::kWindowTitle) !=
                std::string::npos)
                continue;
            Xdo("windowfocus --sync " + id);
            Xdo("key " + key);
            return true;
        }
    } while (Clock::now() < end);
    return false;
}

// A tick's message box over the window: when it closes, what the ticks drew before and after
// it is all there. DATA UPDATE on a ZUN-9 resets its firmware; the box comes with the full bar
// and the tick that closes it clears the area and draws the label again.
TEST(Picture, MessageBoxOfATick) {
    Program p({"--simulate", "ZUN-9"});
    ASSERT_TRUE(p.WaitFor("label  ZUN-9 on COM1", 60s)) << p.AllLines();
    const Box view = ParseBox(*p.Last("view "), 1);
    Xdo("mousemove " + std::to_string(view.x + 200) + " " + std::to_string(view.y + 100));
    const Shot identified = Grab();
    ASSERT_TRUE(LabelInk(identified, view));

    std::size_t mark = p.Mark();
    ASSERT_TRUE(ClickTool(p, 32785)) << p.AllLines();
    // First the question whether to go on (a command's box), then the tick's box.
    ASSERT_TRUE(p.WaitFor("message ", 30s, mark)) << p.AllLines();
    mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor(MessageReport(texts::kSmallResetReady), 60s, mark)) << p.AllLines();
    mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("message-closed", 30s, mark)) << p.AllLines();

    // The label as at identification, everything else white.
    Shot last;
    const bool drawn = PollShots(
        [&](const Shot& s) {
            last = s;
            if (Differ(identified, s, view, kLabel)) return false;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 345; ++x)
                    if (s.At(view.x + x, view.y + y) != kWhite) return false;
            return true;
        },
        20s);
    EXPECT_TRUE(drawn) << "label differs in " << Differ(identified, last, view, kLabel)
                       << " pixels";
}

// The box that a loaded data file brings: the tick draws the status line after the box
// closes, and nothing draws it again, so all of it must still be there once the box is gone.
TEST(Picture, StatusLineAfterTheCapturedBox) {
    Program p({"demo.txt"}, {{"demo.txt", "AB=1\r\nCD=2\r\nTHE END________\r\n"}});
    ASSERT_TRUE(p.WaitFor("message ZUN-Data are captured", 60s)) << p.AllLines();
    const std::size_t mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("status ZUN-FILE: <demo.txt>", 30s, mark)) << p.AllLines();
    ASSERT_TRUE(p.WaitFor("view ", 30s)) << p.AllLines();
    const Box view = ParseBox(*p.Last("view "), 1);
    // The ink of "ZUN-FILE: <demo.txt>" at (10, 3): some 20 characters, 140 pixels and more.
    int right = -1;
    const bool whole = PollShots(
        [&](const Shot& s) {
            right = -1;
            for (int y = 0; y < 22; ++y)
                for (int x = 0; x < 345; ++x) {
                    const Rgb c = s.At(view.x + x, view.y + y);
                    if (c.r + c.g + c.b < 300) right = std::max(right, x);
                }
            return right >= 140;
        },
        20s);
    EXPECT_TRUE(whole) << "the status line's ink ends at x " << right;
}

// ---- The status bar shows its texts whole ----

struct Pane {
    int index = -1;
    Box box;
    bool whole = false;
    std::string text;
};
std::optional<Pane> ParsePane(const std::string& line) {
    std::istringstream in(line);
    std::string word, state;
    Pane p;
    if (!(in >> word >> p.index >> p.box.x >> p.box.y >> p.box.w >> p.box.h >> state)) return {};
    if (word != "pane") return {};
    p.whole = state == "whole";
    in.get();  // the blank before the text
    std::getline(in, p.text);
    return p;
}

// Waits until pane `index` shows `text`; its last report, or nothing.
std::optional<Pane> WaitForPane(Program& p, int index, std::string_view text, std::size_t from = 0,
                                Clock::duration timeout = 15s) {
    std::optional<Pane> found;
    p.WaitUntil(
        [&](const std::string& line) {
            auto pane = ParsePane(line);
            if (!pane || pane->index != index || pane->text != text) return false;
            found = pane;
            return true;
        },
        timeout, from);
    return found;
}

using texts::kIdleText;

// Every toolbar button's prompt, the longest menu prompt, the idle text and the port's device,
// each whole in the 500 pixel window; a prompt goes when its button is left or pressed.
TEST(StatusBar, PanesShowWholeTexts) {
    Identified w;
    auto idle = WaitForPane(w.p, 0, kIdleText);
    ASSERT_TRUE(idle) << w.p.AllLines();
    EXPECT_TRUE(idle->whole);
    const auto port = w.p.Last("port ");
    ASSERT_TRUE(port);
    auto portPane = WaitForPane(w.p, 1, port->substr(5));
    ASSERT_TRUE(portPane) << w.p.AllLines();
    EXPECT_TRUE(portPane->whole);

    const struct {
        unsigned id;
        std::string_view prompt;
    } buttons[] = {
        {57600, texts::kFileNewPrompt},
        {57601, texts::kFileOpenPrompt},
        {57603, texts::kFileSavePrompt},
        // A transfer command's prompt names its key.
        {32772, "PUT DATA FROM PC TO ZUN (Strg+1)"},
        {32774, "GET DATA FROM ZUN TO PC (Strg+2)"},
        {32780, "HISTORICAL TEMPERAMENTS FROM ZUN TO PC (Strg+3)"},
        {32781, "AJUSTMENT FROM ZUN TO PC (Strg+4)"},
        {32784, "ACTUAL INSTURMENT FROM ZUN TO PC (Strg+5)"},
        {32783, "WAIT FOR DATA FROM ZUN TO PC (Strg+6)"},
        {32776, "FIRMWARE AND DATA UPDATE (Strg+7)"},
        {32785, "DATA UPDATE (Strg+8)"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.prompt);
        const Box tool = w.Tool(b.id);
        // On a loaded machine the toolkit now and then drops a synthetic motion: the pointer is
        // moved off and onto the button again before the prompt counts as missing.
        std::optional<Pane> shown;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            if (attempt > 0) w.Park();
            const std::size_t mark = w.p.Mark();
            Xdo("mousemove " + std::to_string(tool.x + tool.w / 2) + " " +
                std::to_string(tool.y + tool.h / 2));
            Xdo("mousemove_relative 1 1");
            shown = WaitForPane(w.p, 0, b.prompt, mark, 6s);
        }
        ASSERT_TRUE(shown) << w.p.AllLines();
        EXPECT_TRUE(shown->whole) << "in a pane " << shown->box.w << " pixels wide";
    }
    // Left: the idle text again.
    std::size_t mark = w.p.Mark();
    w.Park();
    ASSERT_TRUE(WaitForPane(w.p, 0, kIdleText, mark)) << "the prompt stayed";

    // The longest prompt, of a menu item: File > Save As.
    mark = w.p.Mark();
    Xdo("key --delay 300 F10 Down Down Down Down");
    auto saveAs = WaitForPane(w.p, 0, texts::kFileSaveAsPrompt, mark);
    ASSERT_TRUE(saveAs) << w.p.AllLines();
    EXPECT_TRUE(saveAs->whole);
    mark = w.p.Mark();
    Xdo("key --delay 200 Escape Escape Escape");
    ASSERT_TRUE(WaitForPane(w.p, 0, kIdleText, mark)) << "the menu's prompt stayed";

    // A button that opens a box: its prompt goes at once, while the box is open.
    mark = w.p.Mark();
    const Box dataUpdate = w.Tool(32785);
    Xdo("mousemove " + std::to_string(dataUpdate.x + dataUpdate.w / 2) + " " +
        std::to_string(dataUpdate.y + dataUpdate.h / 2));
    Xdo("mousemove_relative 1 1");
    ASSERT_TRUE(WaitForPane(w.p, 0, "DATA UPDATE (Strg+8)", mark));
    mark = w.p.Mark();
    Xdo("click 1");
    ASSERT_TRUE(w.p.WaitFor("message ", 30s, mark)) << w.p.AllLines();
    EXPECT_TRUE(WaitForPane(w.p, 0, kIdleText, mark)) << "the prompt stayed under the box";
    ASSERT_TRUE(AnswerBox(w.p, "Escape"));
    EXPECT_TRUE(w.p.WaitFor("message-closed", 30s, mark));
}

// A whole ZUN-48 dump takes minutes at the device's rate: the message pane shows the time left,
// whole, and goes back to the idle text when the reception is abandoned.
TEST(StatusBar, TimeLeftOfALongReception) {
    Identified w;
    std::size_t mark = w.p.Mark();
    w.StartReception();
    std::optional<Pane> left;
    w.p.WaitUntil(
        [&](const std::string& line) {
            auto pane = ParsePane(line);
            if (!pane || pane->index != 0 || pane->text.rfind("Time left: ", 0) != 0) return false;
            left = pane;
            return true;
        },
        30s, mark);
    ASSERT_TRUE(left) << w.p.AllLines();
    EXPECT_TRUE(left->whole);
    // "Time left: m:ss": 5800 lines at 19200 baud take about two and a half minutes.
    int minutes = -1, seconds = -1;
    ASSERT_EQ(std::sscanf(left->text.c_str(), "Time left: %d:%d", &minutes, &seconds), 2)
        << left->text;
    EXPECT_GE(minutes * 60 + seconds, 60) << left->text;
    EXPECT_LE(minutes * 60 + seconds, 240) << left->text;

    mark = w.p.Mark();
    Xdo("key ctrl+n");
    EXPECT_TRUE(WaitForPane(w.p, 0, kIdleText, mark)) << w.p.AllLines();
}

// A port that cannot be opened: the port pane names the port and the reason whole, and its
// tooltip gives the driver's whole sentence.
TEST(StatusBar, PortFailure) {
    Program p({}, {{"ZUN.INI", "COM2"}});
    const std::string full = "COM2: no such port (no serial device known by that name)";
    ASSERT_TRUE(p.WaitFor("port " + full, 60s)) << p.AllLines();
    auto pane = WaitForPane(p, 1, "COM2: no such port");
    ASSERT_TRUE(pane) << p.AllLines();
    EXPECT_TRUE(pane->whole);
    auto idle = WaitForPane(p, 0, kIdleText);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->whole);
    const std::size_t mark = p.Mark();
    Xdo("mousemove " + std::to_string(pane->box.x + pane->box.w / 2) + " " +
        std::to_string(pane->box.y + pane->box.h / 2));
    Xdo("mousemove_relative 1 0");
    EXPECT_TRUE(p.WaitFor("status-tip " + full, 15s, mark)) << p.AllLines();
}

// A device path given for the port is shown whole in the port pane, brackets and all (the
// program's own device is no message to be cut at its first bracket).
TEST(StatusBar, PortPathWithBrackets) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char tmpl[] = "/tmp/novik-gui-port-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const std::string link = (dir / "adapter (front)").string();
    std::filesystem::create_symlink(ptsname(master), link);
    ASSERT_EQ(setenv("NOVIK_COM2", link.c_str(), 1), 0);
    {
        Program p({}, {{"ZUN.INI", "COM2"}});
        unsetenv("NOVIK_COM2");
        const std::string text = "COM2: " + link;
        EXPECT_TRUE(p.WaitFor("port " + text, 60s)) << p.AllLines();
        EXPECT_TRUE(WaitForPane(p, 1, text)) << p.AllLines();
    }
    close(master);
    std::filesystem::remove_all(dir);
}

// ---- Under Wayland the view's drawing reaches the screen ----

// The view's top-left corner on a screenshot: the start of the first run of 300 pure white
// pixels, three rows deep (the view's rows above its texts), whose row above is not white there
// (the window's other parts are grey; the toolbar's shading starts with one white row).
std::optional<Box> FindView(const Shot& s) {
    for (int y = 1; y + 2 < s.h; ++y)
        for (int x = 0; x + 300 <= s.w; ++x) {
            int run = 0;
            while (run < 300 && s.At(x + run, y) == kWhite && s.At(x + run, y + 1) == kWhite &&
                   s.At(x + run, y + 2) == kWhite)
                ++run;
            if (run < 300) {
                x += run;
                continue;
            }
            bool above = true;
            for (int i = 0; i < 300 && above; ++i) above = s.At(x + i, y - 1) == kWhite;
            if (!above) return Box{x, y, 300, 1};
            x += run;
        }
    return std::nullopt;
}

// Dark pixels in a part of the view.
int Ink(const Shot& s, const Box& view, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb c = s.At(view.x + x, view.y + y);
            n += c.r + c.g + c.b < 300;
        }
    return n;
}

// With decorations drawn by the program (as GNOME draws them on Wayland) the view still gets the
// client area it has on X11, and the label, the line counter and the progress bar all show.
// Weston takes no input here: GET DATA is started by the test hook.
TEST(Wayland, TheWholeViewReachesTheScreen) {
    if (!OnWayland()) GTEST_SKIP() << "runs in a Wayland session (under_weston.sh)";
    testsupport::ScopedEnv command("NOVIK_TEST_COMMAND", "32774");
    Program p({"--simulate", "ZUN-48"});
    ASSERT_TRUE(p.WaitFor("label ZUN-48 on COM1", 60s)) << p.AllLines();
    const Box traced = ParseBox(*p.Last("view "), 1);
    EXPECT_EQ(traced.w, 500);
    EXPECT_EQ(traced.h, 120);
    ASSERT_TRUE(p.WaitFor(StatusReport(texts::kReceiving), 60s)) << p.AllLines();
    std::optional<Box> view;
    int status = 0, label = 0, counter = 0, bar = -1;
    std::string why;
    const bool drawn = PollShots(
        [&](const Shot& s) {
            view = FindView(s);
            if (!view) return false;
            // The status line of a reception at (10, 3), the label from (350, 3), "Line: 11" and
            // more at (10, 60), the bar beside it.
            status = Ink(s, *view, 10, 345, 3, 21);
            label = Ink(s, *view, 350, 440, 3, 21);
            counter = Ink(s, *view, 10, 100, 60, 78);
            bar = ProgressWidth(s, *view, why);
            return status > 50 && label > 50 && counter > 30 && bar >= 1;
        },
        60s);
    EXPECT_TRUE(drawn) << (view ? "dark pixels: status line " + std::to_string(status) +
                                      ", label " + std::to_string(label) + ", counter " +
                                      std::to_string(counter) + "; bar " + std::to_string(bar) +
                                      " " + why
                                : std::string("no view found on the screen"));
    // The status bar's idle text and the port, whole.
    auto idle = WaitForPane(p, 0, kIdleText);
    ASSERT_TRUE(idle) << p.AllLines();
    EXPECT_TRUE(idle->whole);
}

// ---- A narrow window: the buttons it cannot show are in the toolbar's overflow list ----

TEST(Toolbar, OverflowInANarrowWindow) {
    Identified w;
    // In the 500 pixel window every button shows: no overflow button (its list would be empty).
    const auto wide = w.p.Last("toolbar ");
    ASSERT_TRUE(wide) << w.p.AllLines();
    EXPECT_EQ(wide->find(" overflow"), std::string::npos) << *wide;
    const std::string win = VisibleWindows();
    ASSERT_FALSE(win.empty());
    std::size_t mark = w.p.Mark();
    Xdo("windowsize --sync " + win.substr(0, win.find('\n')) + " 260 200");
    // The toolbar ends inside the window.
    auto narrow = w.p.WaitUntil(
        [](const std::string& l) {
            if (l.rfind("toolbar ", 0) != 0) return false;
            const Box b = ParseBox(l, 1);
            return b.x + b.w <= 260 && l.find(" overflow") != std::string::npos;
        },
        30s, mark);
    ASSERT_TRUE(narrow) << w.p.AllLines();
    const Box bar = ParseBox(*narrow, 1);
    // The overflow button at the toolbar's end; its list's last entry is DATA UPDATE, which
    // asks first.
    mark = w.p.Mark();
    Xdo("mousemove " + std::to_string(bar.x + bar.w - 7) + " " + std::to_string(bar.y + bar.h / 2) +
        " click 1");
    Xdo("key --delay 300 Up Return");
    ASSERT_TRUE(w.p.WaitFor("message  ZUN-48-L DATA UPDATE", 30s, mark)) << w.p.AllLines();
    EXPECT_TRUE(AnswerBox(w.p, "Escape"));
}

// ---- The interface dialog's length check ----

TEST(Interface, InterfaceLengthWarning) {
    Program p({"--simulate", "ZUN-48"});
    ASSERT_TRUE(p.WaitFor("view ", 30s)) << p.AllLines();
    const Box view = ParseBox(*p.Last("view "), 1);
    Xdo("mousemove " + std::to_string(view.x + view.w / 2) + " " +
        std::to_string(view.y + view.h / 2));
    // Adjustment > Interface by keyboard: Alt+A opens the Adjustment menu at its first item.
    std::size_t mark = p.Mark();
    bool open = false;
    for (int attempt = 0; attempt < 5 && !open; ++attempt) {
        Xdo("key --delay 150 alt+a Return");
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

// ---- A silent device: the window answers while the search waits for it ----

// The search sends "FX" and waits for the answer until the line has been silent for the port's
// time-out (1 s); then it sends "R". A click on the File menu made while that wait goes on is
// answered at once: the menu maps before "R" goes out. A window whose tick waited for the line
// would take the click only after it.
TEST(SilentDevice, AClickIsAnsweredWhileTheSearchWaitsForTheAnswer) {
    testsupport::PtyPair device;  // the test holds the device's side and never answers
    testsupport::ScopedEnv port("NOVIK_COM1", device.SlavePath());
    xwatch::RootWatch x;
    ASSERT_TRUE(x.Ok()) << "no X display";
    Program p({});
    const auto toolbar = p.WaitFor("toolbar ", 60s);
    ASSERT_TRUE(toolbar) << p.AllLines();
    std::optional<xwatch::Rect> frame;
    const auto end = Clock::now() + 30s;
    while (!(frame = x.MainWindow()) && Clock::now() < end) x.WaitPopup(true, 50ms);
    ASSERT_TRUE(frame) << "no main window on the screen";
    // The File menu's title: at the left of the menu bar, which lies above the toolbar.
    const Box bar = ParseBox(*toolbar, 1);
    Xdo("mousemove " + std::to_string(frame->x + 20) + " " +
        std::to_string((frame->y + bar.y) / 2));

    // The first two cycles of the search (a third would follow the box that no tuning set was
    // found): the click is made once the program reports that its tick waits for the answer to
    // "FX"; a machine too busy to click within the second of that wait gets a second chance.
    std::string why, wire;  // wire: what the program sent to the device
    std::size_t from = 0;
    for (int cycle = 1; cycle <= 2; ++cycle) {
        const auto fx = p.WaitIndex(StatusReport(texts::kSearchingSmall), 30s, from);
        ASSERT_TRUE(fx) << p.AllLines();
        const auto waits = p.WaitIndex("tick-waits", 30s, *fx);
        ASSERT_TRUE(waits) << "the window never reported a tick waiting for the device\n"
                           << p.AllLines();
        from = *waits;
        wire += device.ReadAvailable();
        const std::size_t query = wire.rfind("FX\r");
        ASSERT_NE(query, std::string::npos) << "no FX sent: " << Printable(wire);
        // The wait is over once "R" has gone out (or the status line says so).
        auto ended = [&] {
            wire += device.ReadAvailable();
            return wire.find("R\r", query) != std::string::npos ||
                   p.WaitFor(StatusReport(texts::kSearchingLarge), 0s, *waits).has_value();
        };
        const std::string attempt = "cycle " + std::to_string(cycle) + ": ";
        if (ended()) {
            why += attempt + "the wait was over before the click; ";
            continue;
        }
        x.Forget();
        Xdo("click 1");
        bool endedFirst = false, mapped = false;
        const auto bound = Clock::now() + 30s;
        while (!mapped && Clock::now() < bound) {
            endedFirst = endedFirst || ended();
            mapped = x.WaitPopup(true, 20ms);
        }
        ASSERT_TRUE(mapped) << "the File menu never opened\n" << p.AllLines();
        if (!endedFirst && !ended()) return;  // answered while the search waited
        why += attempt + "the menu opened only after the wait was over (sent: \"" +
               Printable(wire.substr(query)) + "\"); ";
        Xdo("key Escape");
        x.WaitPopup(false, 30s);
    }
    FAIL() << "the click was not answered while the search waited for the device: " << why << "\n"
           << p.AllLines();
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
    EXPECT_EQ(VisibleWindows(), "");
    // The trace line comes just before the box shows: looked for until it does.
    std::string box;
    const auto end = Clock::now() + 15s;
    while (box.empty() && Clock::now() < end)
        box = Shell("xdotool search --onlyvisible --name '^NOVIK$' 2>/dev/null");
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

// ---- The serial trace, asked for on the command line or in the environment ----

TEST(SerialTrace, RecordsTheIdentification) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        bool environment;  // NOVIK_TRACE_FILE instead of --trace
    };
    const Row rows[] = {
        {"--trace", {"--simulate", "ZUN-9", "--trace", "trace.txt"}, false},
        {"NOVIK_TRACE_FILE (a start from the desktop menu)", {"--simulate", "ZUN-9"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The program runs in its own directory: the relative name is a file there.
        if (row.environment) setenv("NOVIK_TRACE_FILE", "trace.txt", 1);
        Program p(row.args);
        unsetenv("NOVIK_TRACE_FILE");
        ASSERT_TRUE(p.WaitFor("label  ZUN-9 on COM1", 60s)) << p.AllLines();
        // The trace's writer puts what it holds into the file every 50 ms.
        std::string trace;
        const auto end = Clock::now() + 30s;
        while (trace.find("\"Q9 ") == std::string::npos && Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            std::ifstream f(p.Dir() / "trace.txt", std::ios::binary);
            trace.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        const auto open = trace.find("COM1 open /dev/pts/");
        const auto query = trace.find("COM1 tx 2 \"FX\"");
        const auto answer = trace.find("COM1 rx 25 \"Q9 ZUN-9 ");
        ASSERT_NE(open, std::string::npos) << trace;
        ASSERT_NE(query, std::string::npos) << trace;
        ASSERT_NE(answer, std::string::npos) << trace;
        EXPECT_LT(open, query);
        EXPECT_LT(query, answer);
    }
}

// ---- Backups of received data ----

TEST(Backups, TheStatusBarNamesTheBackupTheReceptionLeft) {
    Program p({"--simulate", "ZUN-48"});
    ASSERT_TRUE(p.WaitFor("label ZUN-48 on COM1", 60s)) << p.AllLines();
    // ACTUAL INSTURMENT: 33 lines, a second at the device's rate.
    std::size_t mark = p.Mark();
    ASSERT_TRUE(ClickTool(p, 32784)) << p.AllLines();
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
    // The status bar's message pane names it.
    EXPECT_TRUE(WaitForPane(p, 0, "Backup: " + names[0], mark, 30s)) << p.AllLines();
}

// ---- Closing the window ----

// The main window's X window id, or 0.
unsigned long MainWindow() {
    const std::string win = VisibleWindows();
    return win.empty() ? 0 : std::stoul(win.substr(0, win.find('\n')));
}

// Closes the window as its close box does: the window manager's close request.
bool RequestClose() {
    const unsigned long win = MainWindow();
    return win != 0 && x11::RequestClose(win);
}

// Closes the window as File > Exit does.
void CloseWindow() {
    const std::string win = VisibleWindows();
    Xdo("windowfocus --sync " + win.substr(0, win.find('\n')));
    Xdo("key --delay 300 alt+f");
    Xdo("key --delay 300 e");
}

// Update data of `n` lines with the end marker and the closing empty line.
std::string UpdateData(int n) {
    std::string data;
    for (int i = 1; i < n; ++i) data += "UPD " + std::to_string(i) + "\r\n";
    return data + "UPD END________\r\n\r\n";
}

// While the data update runs, the machine is kept awake, and closing the window asks first
// with the caution of the firmware update: Cancel leaves everything as it was, OK closes and
// nothing is reported as done.
TEST(Closing, DuringADataUpdateAsksFirst) {
    testsupport::FakeLoginManager login;
    testsupport::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", login.Address());
    Program p({"--simulate", "ZUN-48"}, {{"ZUN48ALL.TXT", UpdateData(3000)}});
    ASSERT_TRUE(p.WaitFor("label ZUN-48 on COM1", 60s)) << p.AllLines();
    std::size_t mark = p.Mark();
    ASSERT_TRUE(ClickTool(p, 32785)) << p.AllLines();
    ASSERT_TRUE(p.WaitFor("message  ZUN-48-L DATA UPDATE", 30s, mark)) << p.AllLines();
    mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("status transmitting data to ZUN !", 60s, mark)) << p.AllLines();
    ASSERT_TRUE(login.WaitForCalls(1, 30s));
    EXPECT_EQ(login.Calls()[0].who, "novik");
    EXPECT_EQ(login.Calls()[0].what, "sleep");
    EXPECT_TRUE(login.Held(0));

    // The trace writes the box's line ends as \n.
    const std::string caution = std::string("message ") + "!!! CAUTION !!!          TUNING-SET " +
                                "GOES DEFECTIVE\\n                              IF YOU " +
                                "INTERRUPT THIS PROCEDURE\\nInterrupt it and close the program ?";
    const auto asked = [&](std::size_t from) { return p.WaitFor("message ", 30s, from); };
    // Cancel: the procedure goes on, the inhibitor stays.
    mark = p.Mark();
    CloseWindow();
    auto question = asked(mark);
    ASSERT_TRUE(question) << p.AllLines();
    EXPECT_EQ(*question, caution);
    mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p, "Escape"));
    ASSERT_TRUE(p.WaitFor("message-closed", 30s, mark)) << p.AllLines();
    EXPECT_EQ(p.WaitExit(0s), -1) << "the window closed";
    EXPECT_EQ(login.Calls().size(), 1u);
    EXPECT_TRUE(login.Held(0));

    // File New by its key asks the same way, and Cancel leaves the update running too.
    const std::string newQuestion = std::string("message ") + "!!! CAUTION !!!          " +
                                    "TUNING-SET GOES DEFECTIVE\\n                              " +
                                    "IF YOU INTERRUPT THIS PROCEDURE\\nInterrupt it and prepare " +
                                    "for new data ?";
    mark = p.Mark();
    Xdo("windowfocus --sync " + std::to_string(MainWindow()));
    Xdo("key ctrl+n");
    question = asked(mark);
    ASSERT_TRUE(question) << p.AllLines();
    EXPECT_EQ(*question, newQuestion);
    mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p, "Escape"));
    ASSERT_TRUE(p.WaitFor("message-closed", 30s, mark)) << p.AllLines();
    EXPECT_TRUE(login.Held(0)) << "the update goes on";

    // OK: the window closes without a word of the update being ready.
    mark = p.Mark();
    CloseWindow();
    ASSERT_TRUE(asked(mark)) << p.AllLines();
    ASSERT_TRUE(AnswerBox(p));
    EXPECT_EQ(p.WaitExit(60s), 0) << p.AllLines();
    EXPECT_EQ(p.AllLines().find(texts::kLargeUpdateReady), std::string::npos) << p.AllLines();
    EXPECT_TRUE(login.WaitReleased(0, 10s));
}

// The inhibitor is let go once PUT DATA is done: while its message waits for the user, who
// may be long gone, the machine may sleep again.
TEST(Closing, PutDataLetsTheMachineSleepOnceItIsDone) {
    testsupport::FakeLoginManager login;
    testsupport::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", login.Address());
    Program p({"--simulate", "ZUN-48", "demo.txt"},
              {{"demo.txt", "AB=1\r\nCD=2\r\nTHE END________\r\n"}});
    ASSERT_TRUE(p.WaitFor("message ZUN-Data are captured", 60s)) << p.AllLines();
    std::size_t mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("status ZUN-FILE: <demo.txt>", 30s, mark)) << p.AllLines();
    EXPECT_TRUE(login.Calls().empty());
    mark = p.Mark();
    ASSERT_TRUE(ClickTool(p, 32772)) << p.AllLines();
    ASSERT_TRUE(p.WaitFor(MessageReport(texts::kStored), 60s, mark)) << p.AllLines();
    ASSERT_EQ(login.Calls().size(), 1u);
    EXPECT_EQ(login.Calls()[0].who, "novik");
    EXPECT_TRUE(login.WaitReleased(0, 10s)) << "held while the message waits";
    EXPECT_EQ(p.WaitExit(0s), -1);

    // The close box pressed while the message waits: the window closes once it is answered.
    mark = p.Mark();
    ASSERT_TRUE(RequestClose());
    ASSERT_TRUE(p.WaitFor("close-kept", 30s, mark)) << p.AllLines();
    EXPECT_EQ(p.WaitExit(0s), -1) << "closed under the box";
    ASSERT_TRUE(AnswerBox(p));
    EXPECT_EQ(p.WaitExit(60s), 0) << p.AllLines();
}

// Closing while nothing is sent asks nothing.
TEST(Closing, WhenIdleAsksNothing) {
    Program p({"--simulate", "ZUN-48"});
    ASSERT_TRUE(p.WaitFor("label ZUN-48 on COM1", 60s)) << p.AllLines();
    const std::size_t mark = p.Mark();
    CloseWindow();
    EXPECT_EQ(p.WaitExit(60s), 0) << p.AllLines();
    EXPECT_FALSE(p.WaitFor("message ", 0s, mark)) << p.AllLines();
}

// ---- Every command from the keyboard ----

// Gives the keyboard to the program's open box or dialog (its visible window that is not the
// main window); false when none shows within 15 s.
bool FocusDialog(const Program& p) {
    const auto end = Clock::now() + 15s;
    do {
        std::istringstream ids(Shell("xdotool search --onlyvisible --pid " +
                                     std::to_string(p.Pid()) + " 2>/dev/null"));
        std::string id;
        while (ids >> id) {
            if (Shell("xdotool getwindowname " + id + " 2>/dev/null").find(texts::kWindowTitle) !=
                std::string::npos)
                continue;
            Xdo("windowfocus --sync " + id);
            return true;
        }
    } while (Clock::now() < end);
    return false;
}

const std::string kDemoData = "AB=1\r\nCD=2\r\nTHE END________\r\n";

// Each transfer command by its key (Strg+1 to Strg+8, as the toolbar orders them), and the
// toolbar by keyboard: Tab, the arrow keys, Return.
TEST(Keyboard, EveryTransferCommandByItsAccelerator) {
    Program p({"--simulate", "ZUN-48", "demo.txt"}, {{"demo.txt", kDemoData}});
    ASSERT_TRUE(p.WaitFor("message ZUN-Data are captured", 60s)) << p.AllLines();
    std::size_t mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("status ZUN-FILE: <demo.txt>", 30s, mark)) << p.AllLines();
    const Box view = ParseBox(*p.WaitFor("view ", 30s), 1);
    const auto park = [&] {
        Xdo("mousemove " + std::to_string(view.x + 200) + " " + std::to_string(view.y + 100));
    };
    park();

    // PUT DATA sends the data loaded.
    mark = p.Mark();
    Xdo("key ctrl+1");
    ASSERT_TRUE(p.WaitFor("command 32772", 30s, mark)) << p.AllLines();
    ASSERT_TRUE(p.WaitFor(MessageReport(texts::kStored), 60s, mark)) << p.AllLines();
    ASSERT_TRUE(AnswerBox(p));

    // The others from idle (File New in between; the updates ask first and are declined).
    const struct {
        const char* key;
        unsigned id;
        bool asks;
    } keys[] = {
        {"ctrl+2", 32774, false}, {"ctrl+3", 32780, false}, {"ctrl+4", 32781, false},
        {"ctrl+5", 32784, false}, {"ctrl+6", 32783, false}, {"ctrl+7", 32776, true},
        {"ctrl+8", 32785, true},
    };
    // File New, until the toolbar shows the idle commands (they may show already).
    const auto fileNew = [&] {
        const std::size_t from = p.Mark();
        park();
        Xdo("key ctrl+n");
        if (!p.WaitFor("command 57600", 30s, from)) return false;
        const auto end = Clock::now() + 30s;
        while (p.Last("tools ") != kToolsIdleLarge)
            if (Clock::now() > end || !p.WaitFor("tools ", 1s, p.Mark())) return false;
        return true;
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        ASSERT_TRUE(fileNew()) << p.AllLines();
        mark = p.Mark();
        Xdo(std::string("key ") + k.key);
        ASSERT_TRUE(p.WaitFor("command " + std::to_string(k.id), 30s, mark)) << p.AllLines();
        if (k.asks) {
            ASSERT_TRUE(p.WaitFor("message ", 30s, mark)) << p.AllLines();
            ASSERT_TRUE(AnswerBox(p, "Escape"));
            ASSERT_TRUE(p.WaitFor("message-closed", 30s, mark)) << p.AllLines();
        } else {
            // The request has begun: its button is off. (The device may still send what an
            // earlier request asked for; the request waits for it first.)
            const std::string off = " " + std::to_string(k.id) + "=0";
            ASSERT_TRUE(p.WaitUntil(
                [&](const std::string& l) {
                    return l.rfind("tools ", 0) == 0 && l.find(off) != std::string::npos;
                },
                30s, mark))
                << p.AllLines();
        }
    }

    // The toolbar: Tab from the view chooses its first button, whose prompt shows; Right passes
    // the disabled PUT DATA; Return presses GET DATA; Escape goes back to the view.
    ASSERT_TRUE(fileNew()) << p.AllLines();
    mark = p.Mark();
    Xdo("key Tab");
    ASSERT_TRUE(WaitForPane(p, 0, texts::kFileNewPrompt, mark)) << p.AllLines();
    mark = p.Mark();
    Xdo("key --delay 100 Right Right Right");
    ASSERT_TRUE(WaitForPane(p, 0, "GET DATA FROM ZUN TO PC (Strg+2)", mark)) << p.AllLines();
    mark = p.Mark();
    Xdo("key Return");
    ASSERT_TRUE(p.WaitFor("command 32774", 30s, mark)) << p.AllLines();
    mark = p.Mark();
    Xdo("key Escape");
    EXPECT_TRUE(WaitForPane(p, 0, kIdleText, mark)) << p.AllLines();
}

// The toolbar's Open and Save follow the document's state as the menu's do: on again once
// PUT DATA has ended, and after an update that could not start.
TEST(Toolbar, OpenAndSaveFollowTheFileCommands) {
    Program p({"--simulate", "ZUN-48", "demo.txt"}, {{"demo.txt", kDemoData}});
    ASSERT_TRUE(p.WaitFor("message ZUN-Data are captured", 60s)) << p.AllLines();
    std::size_t mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("status ZUN-FILE: <demo.txt>", 30s, mark)) << p.AllLines();

    // While PUT DATA runs only File New; once it is done, Open and Save are back.
    const std::string afterPutData =
        "tools 57600=1 57601=1 57603=1 32772=0 32774=0 32780=0 32781=0 32784=0 32783=0 32776=0 "
        "32785=0";
    mark = p.Mark();
    ASSERT_TRUE(ClickTool(p, 32772)) << p.AllLines();
    ASSERT_TRUE(p.WaitFor(kToolsTransfer, 30s, mark)) << p.AllLines();
    ASSERT_TRUE(p.WaitFor(MessageReport(texts::kStored), 60s, mark)) << p.AllLines();
    mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    EXPECT_TRUE(p.WaitFor(afterPutData, 30s, mark)) << p.AllLines();

    // DATA UPDATE without its file.
    const Box view = ParseBox(*p.Last("view "), 1);
    Xdo("mousemove " + std::to_string(view.x + 200) + " " + std::to_string(view.y + 100));
    mark = p.Mark();
    Xdo("key ctrl+n");
    ASSERT_TRUE(p.WaitFor(kToolsIdleLarge, 30s, mark)) << p.AllLines();
    mark = p.Mark();
    Xdo("key ctrl+8");
    ASSERT_TRUE(p.WaitFor("message  ZUN-48-L DATA UPDATE", 30s, mark)) << p.AllLines();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("message Missing ZUN48ALL.TXT !", 30s, mark)) << p.AllLines();
    mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    EXPECT_TRUE(p.WaitFor(kToolsIdleLarge, 30s, mark)) << p.AllLines();
}

// ---- After Save As the view names the new file, and the File menu offers it ----

TEST(SaveAs, TheViewNamesTheNewFile) {
    Program p({"demo.txt"}, {{"demo.txt", kDemoData}});
    ASSERT_TRUE(p.WaitFor("message ZUN-Data are captured", 60s)) << p.AllLines();
    std::size_t mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("status ZUN-FILE: <demo.txt>", 30s, mark)) << p.AllLines();
    const Box view = ParseBox(*p.WaitFor("view ", 30s), 1);
    Xdo("mousemove " + std::to_string(view.x + 200) + " " + std::to_string(view.y + 100));
    mark = p.Mark();
    bool open = false;
    for (int attempt = 0; attempt < 5 && !open; ++attempt) {
        Xdo("key --delay 150 F10 Down Down Down Down Return");  // File > Save As..
        open = p.WaitFor("dialog file-save", 5s, mark).has_value();
        if (!open) Xdo("key --delay 100 Escape Escape Escape");
    }
    ASSERT_TRUE(open) << p.AllLines();
    ASSERT_TRUE(FocusDialog(p));
    mark = p.Mark();
    Xdo("key --delay 200 ctrl+a");
    Xdo("type --delay 50 renamed.txt");
    Xdo("key --delay 200 Return");
    ASSERT_TRUE(p.WaitFor("dialog-closed", 30s, mark)) << p.AllLines();
    EXPECT_TRUE(p.WaitFor("status ZUN-FILE: <renamed.txt>", 30s, mark)) << p.AllLines();
    EXPECT_TRUE(std::filesystem::exists(p.Dir() / "renamed.txt"));

    // The File menu offers it first among the recent files, below "Save As..".
    mark = p.Mark();
    Xdo("key --delay 150 F10 Down Down Down Down Down Return");
    EXPECT_TRUE(p.WaitFor("recent " + (p.Dir() / "renamed.txt").string(), 30s, mark))
        << p.AllLines();
}

// ---- Search all ports, in the Interface dialog ----

// Answers the program's message box (titled with the program's name) with `key`, whatever
// other window of it (the Interface dialog) is open too.
bool AnswerMessageBox(const Program& p, const std::string& key) {
    const auto end = Clock::now() + 15s;
    do {
        std::istringstream ids(Shell("xdotool search --onlyvisible --pid " +
                                     std::to_string(p.Pid()) + " --name '^NOVIK$' 2>/dev/null"));
        std::string id;
        if (ids >> id) {
            Xdo("windowfocus --sync " + id);
            Xdo("key " + key);
            return true;
        }
    } while (Clock::now() < end);
    return false;
}

// Opens Adjustment > Interface by keyboard (Alt+A opens the menu at its only item).
bool OpenInterfaceDialog(Program& p) {
    const auto view = p.WaitFor("view ", 60s);
    if (!view) return false;
    const Box b = ParseBox(*view, 1);
    Xdo("mousemove " + std::to_string(b.x + b.w / 2) + " " + std::to_string(b.y + b.h / 2));
    const std::size_t mark = p.Mark();
    for (int attempt = 0; attempt < 5; ++attempt) {
        Xdo("key --delay 150 alt+a Return");
        if (p.WaitFor("dialog 130", 5s, mark)) return true;
        Xdo("key --delay 100 Escape Escape Escape");
    }
    return false;
}

// COM1 a silent device (the port in use), COM2 without its device, a ZUN-48 on COM3, the rest
// missing: the search runs while the window goes on ticking, says what it passed over and why,
// never tells "no tuning set found" for the silent port, and asks before it uses COM3; Yes
// makes COM3 the port choice, kept in ZUN.INI.
TEST(SearchAllPorts, FindsTheZunOnTheThirdPortAndStoresItAfterYes) {
    testsupport::PtyPair silent;
    zunsim::Config config;
    config.model = zunsim::Model::Zun48;
    zunsim::Simulator sim(config);
    sim.start();
    const std::string missing = "/nonexistent/novik-port";
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
    for (int n = 1; n <= 8; ++n)
        env.push_back(std::make_unique<testsupport::ScopedEnv>(
            "NOVIK_COM" + std::to_string(n), n == 1   ? silent.SlavePath()
                                             : n == 3 ? sim.slavePath()
                                                      : missing + std::to_string(n)));
    Program p({});
    ASSERT_TRUE(OpenInterfaceDialog(p)) << p.AllLines();

    std::size_t mark = p.Mark();
    Xdo("key --delay 150 alt+s");
    ASSERT_TRUE(p.WaitFor("dialog port-search", 30s, mark)) << p.AllLines();
    const std::string com3 = "COM3 (" + sim.slavePath() + ")";
    ASSERT_TRUE(p.WaitFor("message ZUN-48 found on " + com3 + ". Use this port?", 120s, mark))
        << p.AllLines();
    const std::string com1 = "COM1 (" + silent.SlavePath() + ")";
    for (const std::string& line :
         {"searching " + com1, com1 + ": searched, no ZUN answered",
          "COM2 (" + missing + "2): passed over, missing (No such file or directory)",
          "searching " + com3, "the ZUN is on " + com3})
        EXPECT_TRUE(p.WaitFor("port-search " + line, 0s, mark)) << line << "\n" << p.AllLines();
    EXPECT_FALSE(p.WaitFor(MessageReport(texts::kNoDevice), 0s, mark)) << p.AllLines();
    // The search ran in the view: COM1 was asked.
    EXPECT_NE(silent.ReadAvailable().find("FX\r\n"), std::string::npos);

    mark = p.Mark();
    ASSERT_TRUE(AnswerMessageBox(p, "Return"));  // Yes, the default
    ASSERT_TRUE(p.WaitFor("dialog-closed", 30s, mark)) << p.AllLines();
    EXPECT_TRUE(p.WaitFor("label ZUN-48 on COM3", 30s)) << p.AllLines();
    std::ifstream ini(p.Dir() / "ZUN.INI", std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held, "COM3");
    sim.stop();
}

// ---- File > Compare ----

// The data in the window (a data file opened on the command line) against a data file with one
// line changed: the read-only window shows the line removed and the line added, as novik-cli
// diff prints them.
TEST(Compare, ShowsAChangedLine) {
    const std::string before = "ZUN-48 DATA\r\nN1 440\r\nN2 442\r\nTHE END________\r\n";
    const std::string after = "ZUN-48 DATA\r\nN1 440\r\nN2 443\r\nTHE END________\r\n";
    Program p({"a.txt"}, {{"a.txt", before}, {"b.txt", after}});
    ASSERT_TRUE(p.WaitFor("message ZUN-Data are captured", 60s)) << p.AllLines();
    std::size_t mark = p.Mark();
    ASSERT_TRUE(AnswerBox(p));
    ASSERT_TRUE(p.WaitFor("status ZUN-FILE: <a.txt>", 30s, mark)) << p.AllLines();
    const Box view = ParseBox(*p.WaitFor("view ", 30s), 1);
    Xdo("mousemove " + std::to_string(view.x + 200) + " " + std::to_string(view.y + 100));

    mark = p.Mark();
    bool asked = false;
    for (int attempt = 0; attempt < 5 && !asked; ++attempt) {
        Xdo("key --delay 200 alt+f m");  // File > Compare...
        asked = p.WaitFor("message Compare the data in the window (a.txt)", 5s, mark).has_value();
        if (!asked) Xdo("key --delay 100 Escape Escape Escape");
    }
    ASSERT_TRUE(asked) << p.AllLines();
    ASSERT_TRUE(AnswerMessageBox(p, "Return"));  // Yes: the data in the window first
    ASSERT_TRUE(p.WaitFor("dialog file-open", 30s, mark)) << p.AllLines();
    ASSERT_TRUE(FocusDialog(p));
    Xdo("key --delay 200 ctrl+l");
    Xdo("type --delay 50 " + (p.Dir() / "b.txt").string());
    Xdo("key --delay 200 Return");
    ASSERT_TRUE(p.WaitFor("dialog compare", 30s, mark)) << p.AllLines();
    for (const std::string& line :
         {std::string("--- the data in the window (a.txt)"), "+++ " + (p.Dir() / "b.txt").string(),
          std::string("@@ -3 +3 @@ N2"), std::string("-N2 442"), std::string("+N2 443")})
        EXPECT_TRUE(p.WaitFor("compare " + line, 0s, mark)) << line << "\n" << p.AllLines();
    mark = p.Mark();
    ASSERT_TRUE(FocusDialog(p));
    Xdo("key Escape");
    EXPECT_TRUE(p.WaitFor("dialog-closed", 30s, mark)) << p.AllLines();
}

}  // namespace
