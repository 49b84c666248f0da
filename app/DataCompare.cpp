#include "DataCompare.h"

#include <algorithm>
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

}  // namespace datacmp
