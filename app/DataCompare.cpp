#include "DataCompare.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Host.h"
#include "NOVIKDoc.h"

namespace datacmp {

namespace {

constexpr char CR = '\r';

// A host for a document that only loads a file: it keeps what the document reports.
class MessageKeeper : public fw::Host {
  public:
    void SetTimer(fw::View&, unsigned, unsigned) override {}
    void KillTimer(fw::View&, unsigned) override {}
    fw::DrawContext& GetClientDC(fw::View&) override { return m_dc; }
    int MessageBox(std::string_view text, const char*, unsigned) override {
        if (!m_strText.empty()) m_strText += '\n';
        m_strText += text;
        return fw::IDOK;
    }
    int RunDialog(fw::Dialog&) override { return fw::IDCANCEL; }

    const std::string& Text() const { return m_strText; }

  private:
    class NoDrawing : public fw::DrawContext {
      public:
        fw::Rect GetClientRect() const override { return {}; }
        void FillSolidRect(const fw::Rect&, fw::Color) override {}
        void Draw3dRect(const fw::Rect&, fw::Color, fw::Color) override {}
        void TextOut(int, int, std::string_view) override {}
    } m_dc;
    std::string m_strText;
};

// ---- The shortest edit script (E. Myers, "An O(ND) difference algorithm", in linear space) ----

// Compares lines as numbers: equal lines get the same number. A line that the other side does
// not have at all is removed or added whatever else happens; only the lines both sides have go
// into the search, which keeps two very different files from costing the square of their length.
class EditScript {
  public:
    EditScript(const std::vector<int>& a, const std::vector<int>& b)
        : m_removed(a.size(), true), m_added(b.size(), true) {
        const int numbers = 1 + std::max(a.empty() ? 0 : *std::max_element(a.begin(), a.end()),
                                         b.empty() ? 0 : *std::max_element(b.begin(), b.end()));
        std::vector<bool> inA(static_cast<std::size_t>(numbers)), inB(inA);
        for (int n : a) inA[static_cast<std::size_t>(n)] = true;
        for (int n : b) inB[static_cast<std::size_t>(n)] = true;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (inB[static_cast<std::size_t>(a[i])]) m_a.push_back(a[i]), m_aLine.push_back(i);
        for (std::size_t j = 0; j < b.size(); ++j)
            if (inA[static_cast<std::size_t>(b[j])]) m_b.push_back(b[j]), m_bLine.push_back(j);
        Compare(0, Size(m_a), 0, Size(m_b));
    }

    // Whether line i of a is removed, line j of b added.
    bool Removed(int i) const { return m_removed[static_cast<std::size_t>(i)]; }
    bool Added(int j) const { return m_added[static_cast<std::size_t>(j)]; }

  private:
    static int Size(const std::vector<int>& v) { return static_cast<int>(v.size()); }
    // Lines that match keep their place; everything else stays removed or added.
    void Keep(int x, int y) {
        m_removed[m_aLine[static_cast<std::size_t>(x)]] = false;
        m_added[m_bLine[static_cast<std::size_t>(y)]] = false;
    }
    int A(int i) const { return m_a[static_cast<std::size_t>(i)]; }
    int B(int j) const { return m_b[static_cast<std::size_t>(j)]; }

    struct Point {
        int x, y;
    };

    // a[left, right) against b[top, bottom).
    void Compare(int left, int right, int top, int bottom) {
        // Every pair of lines kept is found here, at the ends of some box.
        while (left < right && top < bottom && A(left) == B(top)) Keep(left++, top++);
        while (left < right && top < bottom && A(right - 1) == B(bottom - 1))
            Keep(--right, --bottom);
        if (left == right || top == bottom) return;
        // Both sides differ at their first and last lines, so the path takes at least two
        // edit steps, and the middle snake (one edit step and the lines that match beside it)
        // splits the box into three smaller ones.
        const auto [start, finish] = MiddleSnake(left, right, top, bottom);
        Compare(left, start.x, top, start.y);
        Compare(start.x, finish.x, start.y, finish.y);
        Compare(finish.x, right, finish.y, bottom);
    }

    // The middle snake of an edit path of fewest steps through the box: forward paths from its
    // top left corner and backward ones from its bottom right grow one edit step at a time until
    // they overlap; the snake where they meet splits the path in two halves.
    std::pair<Point, Point> MiddleSnake(int left, int right, int top, int bottom) {
        const int width = right - left;
        const int height = bottom - top;
        const int delta = width - height;
        const int max = (width + height + 1) / 2;
        // Diagonals k = x - y (forward, relative to the top left) and c = k - delta (backward)
        // run from -max - 1 to max + 1.
        const int offset = max + 1;
        std::vector<int> forward(static_cast<std::size_t>(2 * max + 3), 0);
        std::vector<int> backward(static_cast<std::size_t>(2 * max + 3), 0);
        auto vf = [&](int k) -> int& { return forward[static_cast<std::size_t>(k + offset)]; };
        auto vb = [&](int c) -> int& { return backward[static_cast<std::size_t>(c + offset)]; };
        vf(1) = left;
        vb(1) = bottom;
        for (int d = 0; d <= max; ++d) {
            for (int k = -d; k <= d; k += 2) {
                int x, px;
                if (k == -d || (k != d && vf(k - 1) < vf(k + 1))) {
                    px = x = vf(k + 1);
                } else {
                    px = vf(k - 1);
                    x = px + 1;
                }
                int y = top + (x - left) - k;
                const int py = (d == 0 || x != px) ? y : y - 1;
                while (x < right && y < bottom && A(x) == B(y)) ++x, ++y;
                vf(k) = x;
                const int c = k - delta;
                if ((delta & 1) != 0 && c >= -(d - 1) && c <= d - 1 && y >= vb(c))
                    return {{px, py}, {x, y}};
            }
            for (int c = -d; c <= d; c += 2) {
                int y, py;
                if (c == -d || (c != d && vb(c - 1) > vb(c + 1))) {
                    py = y = vb(c + 1);
                } else {
                    py = vb(c - 1);
                    y = py - 1;
                }
                const int k = c + delta;
                int x = left + (y - top) + k;
                const int px = (d == 0 || y != py) ? x : x + 1;
                while (x > left && y > top && A(x - 1) == B(y - 1)) --x, --y;
                vb(c) = y;
                if ((delta & 1) == 0 && k >= -d && k <= d && x <= vf(k)) return {{x, y}, {px, py}};
            }
        }
        // Never reached: the paths meet after at most max steps each.
        return {{left, top}, {right, bottom}};
    }

    std::vector<bool> m_removed, m_added;       // by line of the whole files
    std::vector<int> m_a, m_b;                  // the lines both files have, as numbers
    std::vector<std::size_t> m_aLine, m_bLine;  // where each of them stands in its file
};

}  // namespace

DataLines LoadDataLines(const std::string& path) {
    DataLines result;
    MessageKeeper host;
    // The working buffer of the window program is large: the document lives on the heap.
    auto doc = std::make_unique<CNOVIKDoc>();
    doc->SetHost(&host);
    doc->OnNewDocument();
    if (!doc->OnOpenDocument(path)) {
        result.status = DataLines::Status::kUnreadable;
        result.message = host.Text();
        return result;
    }
    // Loaded in full: the data end with the end marker line. Anything else (an empty file) is
    // taken by File Open, but holds nothing to send.
    if (doc->GetState() != ST_RECEIVED) {
        result.status = DataLines::Status::kNoData;
        return result;
    }
    // The buffer holds the lines up to the marker's CR, then one CR the loader adds.
    const auto* data = reinterpret_cast<const char*>(doc->m_Buffer);
    const std::string_view text(data, static_cast<std::size_t>(doc->m_nLength - 1));
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find(CR, begin);
        result.lines.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

DataLines BufferLines(CNOVIKDoc& doc) {
    DataLines result;
    if (doc.m_nLength < 1 || doc.TransferRunning()) {
        result.status = DataLines::Status::kNoData;
        return result;
    }
    // Written as File Save writes it, into a folder of its own that nobody else writes to, and
    // read back by the loader: what the device would get of it, whatever the buffer holds
    // behind the end marker.
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/novik-compare-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        result.status = DataLines::Status::kUnreadable;
        result.message = std::strerror(errno);
        return result;
    }
    const std::string path = folder + "/window.txt";
    const std::string why = doc.SaveCopy(path);
    if (why.empty()) {
        result = LoadDataLines(path);
    } else {
        result.status = DataLines::Status::kUnreadable;
        result.message = why;
    }
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    return result;
}

std::vector<Hunk> CompareLines(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
    std::unordered_map<std::string_view, int> numbers;
    auto number = [&](const std::vector<std::string>& lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (const auto& line : lines)
            out.push_back(
                numbers.try_emplace(line, static_cast<int>(numbers.size())).first->second);
        return out;
    };
    const EditScript script(number(before), number(after));

    std::vector<Hunk> hunks;
    const int oldEnd = static_cast<int>(before.size());
    const int newEnd = static_cast<int>(after.size());
    int i = 0, j = 0;
    while (i < oldEnd || j < newEnd) {
        if (i < oldEnd && j < newEnd && !script.Removed(i) && !script.Added(j)) {
            ++i, ++j;
            continue;
        }
        Hunk hunk{i, 0, j, 0};
        while (i < oldEnd && script.Removed(i)) ++i, ++hunk.oldCount;
        while (j < newEnd && script.Added(j)) ++j, ++hunk.newCount;
        hunks.push_back(hunk);
    }
    return hunks;
}

int LinesDiffering(const std::vector<Hunk>& hunks) {
    int n = 0;
    for (const Hunk& h : hunks) n += std::max(h.oldCount, h.newCount);
    return n;
}

namespace {

// The text of a line for the terminal: control bytes and bytes with bit 7 as \xNN, so that no
// byte of the data can act on the terminal.
std::string Printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

// "-12,2" in a hunk header: the first line (from 1) and the count; a count of 1 is left out, and
// a run of no lines names the line before it, as diff -u writes them.
std::string Range(char sign, int start, int count) {
    std::string text(1, sign);
    text += std::to_string(count == 0 ? start : start + 1);
    if (count != 1) text += "," + std::to_string(count);
    return text;
}

}  // namespace

std::string LineName(const std::string& line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto begin = std::find_if_not(line.begin(), line.end(), blank);
    const auto end = std::find_if(begin, line.end(), blank);
    if (begin == end || std::all_of(end, line.end(), blank)) return {};
    return std::string(begin, end);
}

std::string FormatDiff(const std::string& nameA, const std::string& nameB,
                       const std::vector<std::string>& before,
                       const std::vector<std::string>& after, const std::vector<Hunk>& hunks) {
    if (hunks.empty()) return {};
    std::string out = "--- " + Printable(nameA) + "\n+++ " + Printable(nameB) + "\n";
    for (const Hunk& h : hunks) {
        // The names of the hunk's first and last named line: the removed ones where there are
        // any, else the added ones.
        std::vector<std::string> names;
        auto collect = [&](const std::vector<std::string>& lines, int start, int count) {
            for (int n = start; n < start + count; ++n) {
                std::string name = LineName(lines[static_cast<std::size_t>(n)]);
                if (!name.empty()) names.push_back(std::move(name));
            }
        };
        collect(before, h.oldStart, h.oldCount);
        if (names.empty()) collect(after, h.newStart, h.newCount);
        out += "@@ " + Range('-', h.oldStart, h.oldCount) + " " +
               Range('+', h.newStart, h.newCount) + " @@";
        if (!names.empty()) {
            out += " " + Printable(names.front());
            if (names.size() > 1 && names.back() != names.front())
                out += " .. " + Printable(names.back());
        }
        out += "\n";
        for (int n = h.oldStart; n < h.oldStart + h.oldCount; ++n)
            out += "-" + Printable(before[static_cast<std::size_t>(n)]) + "\n";
        for (int n = h.newStart; n < h.newStart + h.newCount; ++n)
            out += "+" + Printable(after[static_cast<std::size_t>(n)]) + "\n";
    }
    return out;
}

std::string ComparisonText(const std::string& nameA, const DataLines& a, const std::string& nameB,
                           const DataLines& b) {
    std::string trouble;
    for (const auto& [name, side] : {std::pair{&nameA, &a}, std::pair{&nameB, &b}}) {
        if (side->status == DataLines::Status::kOk) continue;
        if (!side->message.empty()) trouble += side->message + "\n";
        trouble += TroubleText(*name, *side) + "\n";
    }
    if (!trouble.empty()) return trouble;
    const auto hunks = CompareLines(a.lines, b.lines);
    if (hunks.empty()) return std::string(kSameText) + "\n";
    return FormatDiff(nameA, nameB, a.lines, b.lines, hunks);
}

std::string TroubleText(const std::string& name, const DataLines& loaded) {
    switch (loaded.status) {
        case DataLines::Status::kOk:
            break;
        case DataLines::Status::kUnreadable:
            return name + ": no data to compare";
        case DataLines::Status::kNoData:
            return name + ": no data to compare (no \"END________\" line found)";
    }
    return {};
}

}  // namespace datacmp
